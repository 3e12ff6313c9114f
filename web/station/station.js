// The station page: reads the station through the documented API (GET
// /station, /failed, the event stream /events), and runs its actions as
// POSTs. With a token the page asks for it once and keeps it in this tab's
// sessionStorage only; it goes in the Authorization header, never in a URL.
// The event stream is read with fetch() rather than EventSource, which
// cannot send that header.
"use strict";

(() => {
  const TOKEN_KEY = "ermolux-token";
  // A stream that ended is opened again after this long.
  const RECONNECT_MS = 3000;
  const MOST_JOBS = 50;

  const OUTCOMES = {
    queued: "Σε αναμονή",
    printing: "Σε εξέλιξη",
    printed: "Τυπώθηκε",
    "printed with failures": "Τυπώθηκε με σφάλματα",
    "set aside": "Παραμερίστηκε",
    interrupted: "Διακόπηκε",
    refused: "Απορρίφθηκε",
  };

  // What each action is, what is said when it is done, and when it may run.
  const ACTIONS = {
    start: { path: "/printing/start", done: "Οι εκτυπώσεις ξεκίνησαν." },
    stop: { path: "/printing/stop", done: "Οι εκτυπώσεις σταμάτησαν." },
    "x-report": { path: "/reports/x", done: "Το ισοζύγιο Χ εκτελέστηκε." },
    "z-report": { path: "/reports/z", done: "Το ημερήσιο ισοζύγιο Z εκτελέστηκε." },
    continue: { path: "/register/continue", done: "Η εργασία συνεχίζει από την επόμενη εντολή της." },
    voided: {
      path: "/register/voided",
      done: "Η απόδειξη δηλώθηκε ακυρωμένη· η εργασία τυπώνεται ξανά ολόκληρη σε νέα απόδειξη.",
    },
    settled: {
      path: "/register/settled",
      done: "Η απόδειξη δηλώθηκε ταχτοποιημένη· οι υπόλοιπες εντολές της εργασίας δεν θα σταλούν.",
    },
  };

  const REFUSALS = {
    "printing-on": "Σταματήστε πρώτα τις εκτυπώσεις.",
    "receipt-open": "Υπάρχει ανοιχτή απόδειξη στην ταμειακή: ταχτοποιήστε την πρώτα.",
    "no-open-receipt": "Δεν υπάρχει ανοιχτή απόδειξη στην ταμειακή.",
    "in-flight-unknown": "Πείτε πρώτα τι δείχνει η οθόνη της ταμειακής για την εντολή χωρίς απάντηση.",
    "no-command-left": "Η εργασία δεν έχει άλλες εντολές: δηλώστε την απόδειξη ταχτοποιημένη.",
    "records-may-be-lost": "Ο υπολογιστής ξεκίνησε ξανά: ελέγξτε την απόδειξη στην ταμειακή και δηλώστε την ταχτοποιημένη.",
    "not-now": "Ο σταθμός δεν μπορεί να το κάνει τώρα.",
    "register-refused": "Η ταμειακή απάντησε με σφάλμα.",
    "ledger-failed": "Το βιβλίο εργασιών δεν μπορεί να γραφτεί.",
    busy: "Ο σταθμός είναι απασχολημένος· δοκιμάστε ξανά σε λίγο.",
    ending: "Ο σταθμός τερματίζεται.",
    "no-control": "Ο σταθμός δεν δέχεται αιτήματα.",
  };

  const $ = (id) => document.getElementById(id);

  let token = sessionStorage.getItem(TOKEN_KEY) || "";
  let station = null; // the latest state
  let sequence = 0; // the latest job seen
  let jobs = []; // the latest first
  let uptime = null; // {seconds, at}: the time up when told, and when
  let events = null; // the AbortController of the stream

  class Unauthorized extends Error {}

  function headers(more) {
    const all = Object.assign({}, more);
    if (token) all.Authorization = "Bearer " + token;
    return all;
  }

  async function call(method, path, body) {
    const init = { method, headers: headers(body ? { "Content-Type": "application/json" } : {}), cache: "no-store" };
    if (body) init.body = JSON.stringify(body);
    const answer = await fetch(path, init);
    if (answer.status === 401) throw new Unauthorized();
    return answer;
  }

  // ------------------------------------------------------------ the token

  function askForToken(refused) {
    stopEvents();
    $("token-panel").hidden = false;
    const error = $("token-error");
    error.hidden = !refused;
    error.textContent = refused ? "Το κλειδί δεν έγινε δεκτό." : "";
    setConnection(false, "Χρειάζεται κλειδί πρόσβασης");
    $("token").focus();
  }

  $("token-form").addEventListener("submit", (event) => {
    event.preventDefault();
    token = $("token").value.trim();
    $("token").value = "";
    if (token) sessionStorage.setItem(TOKEN_KEY, token);
    else sessionStorage.removeItem(TOKEN_KEY);
    start();
  });

  // ------------------------------------------------------------ the station

  function setConnection(live, text) {
    const connection = $("connection");
    connection.dataset.live = live ? "on" : "off";
    connection.textContent = text;
  }

  function showState(state) {
    station = Object.assign(station || {}, state);
    const panel = $("state-panel");
    panel.dataset.state = state.state;
    $("state-text").textContent = state.state_text || state.state;
    $("counter").textContent = state.counter === null || state.counter === undefined ? "-" : String(state.counter);
    showReceipt(state.receipt);
    // What the window would let the operator do now; the station refuses
    // anything else all the same.
    const s = state.state;
    disable("start-printing", !(s === "stopped" || s === "receipt-open"), "Οι εκτυπώσεις δεν ξεκινούν τώρα.");
    disable("stop-printing", !(s === "ready" || s === "printing" || s === "receipt-open"), "Οι εκτυπώσεις δεν τρέχουν.");
    const reports = "Τα ισοζύγια εκτελούνται με τις εκτυπώσεις σταματημένες και χωρίς ανοιχτή απόδειξη.";
    disable("x-report", s !== "stopped", reports);
    disable("z-report", s !== "stopped", reports);
  }

  function disable(id, disabled, why) {
    const button = $(id);
    if (disabled) {
      button.setAttribute("aria-disabled", "true");
      button.dataset.why = why;
    } else {
      button.removeAttribute("aria-disabled");
      delete button.dataset.why;
    }
  }

  function commandText(number, text) {
    if (!number) return "καμία";
    return text ? number + " «" + text.trim() + "»" : String(number);
  }

  function showReceipt(receipt) {
    const panel = $("receipt-panel");
    panel.hidden = !receipt;
    if (!receipt) return;
    $("receipt-text").textContent = receipt.text || "";
    $("receipt-job").textContent = receipt.job + (receipt.id ? " (" + receipt.id + ")" : "");
    $("receipt-last").textContent = commandText(receipt.last_acknowledged, receipt.last_acknowledged_text);
    $("receipt-in-flight").textContent = commandText(receipt.in_flight, receipt.in_flight_text);
    const can = receipt.can_continue !== false;
    $("continue-job").hidden = !can;
    $("receipt-no-continue").hidden = can;
  }

  function showStation(data) {
    $("program").textContent = data.program + " " + data.version;
    $("port").textContent = data.port || "-";
    $("family").textContent = data.register_family || "-";
    if (typeof data.uptime_seconds === "number") uptime = { seconds: data.uptime_seconds, at: Date.now() };
    showUptime();
    showState(data);
    jobs = data.jobs.slice(0, MOST_JOBS);
    sequence = data.sequence || 0;
    showJobs();
  }

  function showUptime() {
    if (!uptime) return;
    let left = uptime.seconds + Math.floor((Date.now() - uptime.at) / 1000);
    const days = Math.floor(left / 86400);
    left -= days * 86400;
    const two = (n) => String(n).padStart(2, "0");
    const clock = two(Math.floor(left / 3600)) + ":" + two(Math.floor((left % 3600) / 60)) + ":" + two(left % 60);
    $("uptime").textContent = (days > 0 ? days + " ημ. " : "") + clock;
  }

  function timeText(iso) {
    if (!iso) return "";
    const time = new Date(iso);
    return Number.isNaN(time.getTime()) ? iso : time.toLocaleString("el-GR");
  }

  // ------------------------------------------------------------ the jobs

  function failureText(failure) {
    const what = failure.refused
      ? "απορρίφθηκε"
      : failure.answers > 1
        ? "απαντήθηκε " + failure.answers + " φορές"
        : "δεν απαντήθηκε";
    const item = failure.item ? " «" + failure.item + "»" : "";
    return "Εντολή " + failure.command + item + " " + what + ": " + (failure.text || "(" + failure.error + ")");
  }

  function addFact(list, name, value) {
    if (value === undefined || value === null || value === "") return;
    const dt = document.createElement("dt");
    dt.textContent = name;
    const dd = document.createElement("dd");
    dd.textContent = String(value);
    list.append(dt, dd);
  }

  function jobItem(job) {
    const item = $("job-template").content.firstElementChild.cloneNode(true);
    item.dataset.outcome = job.outcome;
    item.dataset.key = job.key;
    item.querySelector(".job-time").textContent = timeText(job.started);
    item.querySelector(".job-name").textContent = job.job + (job.id ? " (" + job.id + ")" : "");
    item.querySelector(".job-outcome").textContent = OUTCOMES[job.outcome] || job.outcome;
    const planned = typeof job.planned === "number" ? " από " + job.planned : "";
    const left_open = job.receipt_open ? " · η απόδειξη έμεινε ανοιχτή για την επόμενη εργασία" : "";
    item.querySelector(".job-commands").textContent = "εντολές: " + job.acknowledged + planned + left_open;
    const failures = item.querySelector(".job-failures");
    for (const failure of job.failures) {
      const line = document.createElement("li");
      line.textContent = failureText(failure);
      failures.append(line);
    }
    // The whole report, on a click.
    const report = item.querySelector(".job-report");
    addFact(report, "Εργασία", job.job);
    addFact(report, "Κωδικός εργασίας", job.id);
    addFact(report, "Αποτέλεσμα", OUTCOMES[job.outcome] || job.outcome);
    addFact(report, "Έναρξη", timeText(job.started));
    addFact(report, "Διάρκεια", typeof job.milliseconds === "number" ? job.milliseconds + " ms" : "");
    addFact(report, "Εντολές στο σχέδιο", job.planned);
    addFact(report, "Επιβεβαιωμένες εντολές", job.acknowledged);
    job.failures.forEach((failure) => addFact(report, "Σφάλμα", failureText(failure)));
    addFact(report, "Αιτία", job.detail);
    if (job.receipt_open) addFact(report, "Απόδειξη", "έμεινε ανοιχτή από το αρχείο της (χωρίς πληρωμή): τη συνεχίζει η επόμενη εργασία");
    addFact(report, "SHA-256", job.sha256);
    addFact(report, "Κλειδί βιβλίου", job.key);
    return item;
  }

  function showJobs() {
    const list = $("jobs");
    list.replaceChildren(...jobs.map(jobItem));
    $("jobs-empty").hidden = jobs.length > 0;
  }

  function jobEnded(job) {
    jobs = [job].concat(jobs.filter((other) => other.key !== job.key)).slice(0, MOST_JOBS);
    sequence = Math.max(sequence, job.sequence);
    showJobs();
    loadFailed();
  }

  // ------------------------------------------------------------ failed/

  function sizeText(bytes) {
    return bytes < 1024 ? bytes + " B" : (bytes / 1024).toFixed(1) + " KB";
  }

  async function loadFailed() {
    try {
      const answer = await call("GET", "/failed");
      if (!answer.ok) return;
      const data = await answer.json();
      const list = $("failed");
      list.replaceChildren(
        ...data.files.map((file) => {
          const item = $("failed-template").content.firstElementChild.cloneNode(true);
          const link = item.querySelector(".failed-name");
          link.textContent = file.name;
          link.href = file.href;
          link.setAttribute("aria-label", "Λήψη " + file.name);
          link.addEventListener("click", (event) => download(event, file));
          item.querySelector(".failed-time").textContent = timeText(file.modified);
          item.querySelector(".failed-size").textContent = sizeText(file.size);
          const note = item.querySelector(".failed-note");
          note.textContent = (file.note || "") + (file.note_cut ? "\n…" : "");
          note.hidden = !file.note;
          return item;
        }),
      );
      $("failed-empty").hidden = data.files.length > 0;
    } catch (error) {
      if (error instanceof Unauthorized) askForToken(Boolean(token));
    }
  }

  // With a token the file is fetched with it and handed to the browser.
  async function download(event, file) {
    if (!token) return;
    event.preventDefault();
    try {
      const answer = await call("GET", file.href);
      if (!answer.ok) {
        say("error", "Η λήψη του " + file.name + " απέτυχε.");
        return;
      }
      const url = URL.createObjectURL(await answer.blob());
      const link = document.createElement("a");
      link.href = url;
      link.download = file.name;
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 10000);
    } catch (error) {
      if (error instanceof Unauthorized) askForToken(true);
    }
  }

  // ------------------------------------------------------------ events

  function stopEvents() {
    if (events) events.abort();
    events = null;
  }

  function handleEvent(name, data) {
    if (name === "state") showState(data);
    else if (name === "job") jobEnded(data);
  }

  async function readEvents(controller) {
    const answer = await fetch("/events?after=" + sequence, {
      headers: headers({ Accept: "text/event-stream" }),
      cache: "no-store",
      signal: controller.signal,
    });
    if (answer.status === 401) throw new Unauthorized();
    if (!answer.ok || !answer.body) throw new Error("events " + answer.status);
    setConnection(true, "Ενημερώνεται αυτόματα");
    const reader = answer.body.getReader();
    const decoder = new TextDecoder();
    let text = "";
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      text += decoder.decode(value, { stream: true });
      let end;
      while ((end = text.indexOf("\n\n")) >= 0) {
        const block = text.slice(0, end);
        text = text.slice(end + 2);
        let name = "message";
        let data = "";
        for (const line of block.split("\n")) {
          if (line.startsWith("event: ")) name = line.slice(7);
          else if (line.startsWith("data: ")) data += line.slice(6);
        }
        if (data) handleEvent(name, JSON.parse(data));
      }
    }
  }

  function openEvents() {
    stopEvents();
    const controller = new AbortController();
    events = controller;
    readEvents(controller)
      .catch((error) => {
        if (error instanceof Unauthorized) askForToken(true);
      })
      .finally(() => {
        if (events !== controller) return;
        setConnection(false, "Χωρίς ενημερώσεις· νέα σύνδεση σε λίγο");
        setTimeout(() => {
          if (events === controller) start();
        }, RECONNECT_MS);
      });
  }

  // ------------------------------------------------------------ actions

  function say(kind, text) {
    const message = $("message");
    message.dataset.kind = kind;
    message.textContent = text;
  }

  async function act(name, body) {
    const action = ACTIONS[name];
    say("busy", "Περιμένετε…");
    try {
      const answer = await call("POST", action.path, body);
      const data = await answer.json();
      if (answer.ok) {
        say("done", action.done);
      } else {
        const why = REFUSALS[data.error] || "Δεν έγινε.";
        say("error", why + (data.detail ? " (" + data.detail + ")" : ""));
      }
    } catch (error) {
      if (error instanceof Unauthorized) askForToken(true);
      else say("error", "Ο σταθμός δεν απαντά.");
    }
  }

  // A choice in a modal dialog: resolves to the chosen value, or null.
  function choose(title, text, choices) {
    const dialog = $("confirm");
    $("confirm-title").textContent = title;
    $("confirm-text").textContent = text;
    const place = $("confirm-choices");
    return new Promise((resolve) => {
      const buttons = choices.map((choice) => {
        const button = document.createElement("button");
        button.type = "button";
        button.textContent = choice.label;
        if (choice.kind) button.className = choice.kind;
        button.addEventListener("click", () => dialog.close(choice.value));
        return button;
      });
      place.replaceChildren(...buttons);
      dialog.returnValue = "";
      dialog.addEventListener(
        "close",
        () => resolve(dialog.returnValue === "" ? null : dialog.returnValue),
        { once: true },
      );
      dialog.showModal();
      // The choice that changes nothing has the focus.
      buttons[buttons.length - 1].focus();
    });
  }

  function onClick(id, handler) {
    $(id).addEventListener("click", (event) => {
      const button = event.currentTarget;
      if (button.getAttribute("aria-disabled") === "true") {
        say("error", button.dataset.why || "Δεν γίνεται τώρα.");
        return;
      }
      handler();
    });
  }

  const CANCEL = { label: "Άκυρο", value: "", kind: "secondary" };

  onClick("start-printing", () => act("start"));
  onClick("stop-printing", () => act("stop"));
  onClick("x-report", () => act("x-report"));
  onClick("z-report", async () => {
    const chosen = await choose(
      "Ημερήσιο ισοζύγιο Z",
      "Το Z κλείνει την ημέρα στην ταμειακή: τυπώνει τα σύνολα της ημέρας, τα καταχωρεί στη φορολογική μνήμη " +
        "και τα μηδενίζει. Δεν αναιρείται.\nΝα εκτελεστεί τώρα;",
      [{ label: "Εκτέλεση Z", value: "z", kind: "danger" }, CANCEL],
    );
    if (chosen === "z") act("z-report");
  });

  onClick("continue-job", async () => {
    const receipt = (station && station.receipt) || {};
    if (receipt.in_flight) {
      const command = commandText(receipt.in_flight, receipt.in_flight_text);
      const chosen = await choose(
        "Εντολή χωρίς απάντηση",
        "Δείχνει η οθόνη της ταμειακής ότι εκτελέστηκε η εντολή " + command + ";\n" +
          "Ναι: η εργασία συνεχίζει με την επόμενη εντολή.\nΌχι: η εργασία συνεχίζει στέλνοντάς την ξανά.",
        [
          { label: "Ναι, εκτελέστηκε", value: "taken" },
          { label: "Όχι, δεν εκτελέστηκε", value: "not-taken" },
          CANCEL,
        ],
      );
      if (chosen) act("continue", { in_flight: chosen });
      return;
    }
    const chosen = await choose(
      "Συνέχεια της εργασίας",
      "Η εργασία " + (receipt.job || "") + " συνεχίζει από την επόμενη εντολή της, στην ίδια απόδειξη.",
      [{ label: "Συνέχεια", value: "go" }, CANCEL],
    );
    if (chosen) act("continue");
  });

  onClick("receipt-voided", async () => {
    const receipt = (station && station.receipt) || {};
    const chosen = await choose(
      "Η απόδειξη ακυρώθηκε",
      "Βεβαιώνετε ότι η απόδειξη ακυρώθηκε στην ταμειακή;\n" +
        "Η εργασία " + (receipt.job || "") + " θα τυπωθεί ξανά ολόκληρη, σε νέα απόδειξη.",
      [{ label: "Ναι, τύπωσέ την ξανά", value: "voided" }, CANCEL],
    );
    if (chosen) act("voided");
  });

  onClick("receipt-settled", async () => {
    const chosen = await choose(
      "Η απόδειξη ταχτοποιήθηκε",
      "Βεβαιώνετε ότι η απόδειξη ολοκληρώθηκε με το χέρι στην ταμειακή;\n" +
        "Οι υπόλοιπες εντολές της εργασίας δεν θα σταλούν.",
      [{ label: "Ναι, ταχτοποιήθηκε", value: "settled" }, CANCEL],
    );
    if (chosen) act("settled");
  });

  // ------------------------------------------------------------ start

  async function start() {
    try {
      const answer = await call("GET", "/station");
      if (!answer.ok) throw new Error("station " + answer.status);
      $("token-panel").hidden = true;
      showStation(await answer.json());
      loadFailed();
      openEvents();
    } catch (error) {
      if (error instanceof Unauthorized) {
        askForToken(Boolean(token));
        return;
      }
      setConnection(false, "Ο σταθμός δεν απαντά· νέα προσπάθεια σε λίγο");
      setTimeout(start, RECONNECT_MS);
    }
  }

  setInterval(showUptime, 1000);
  start();
})();
