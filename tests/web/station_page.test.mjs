// The station page in a real browser: Debian's Chromium, headless, driven by
// playwright-core, against the built ermolux (headless, print-manager mode,
// the intake on a free loopback port) on the register simulator. Each
// scenario names what the page shows and what reached the register.
//
// With ERMOLUX_SCREENSHOTS=DIR the page is photographed in each state into
// DIR (station-page-*.png; docs/ holds the ones the README shows).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";

const require = createRequire(path.join(process.env.ERMOLUX_WEB_WORK, "package.json"));
const { chromium } = require("playwright-core");

const BIN_DIR = process.env.ERMOLUX_BIN_DIR;
const ECRSIM = process.env.ERMOLUX_ECRSIM;
const CHROMIUM = process.env.ERMOLUX_CHROMIUM;
const SCREENSHOTS = process.env.ERMOLUX_SCREENSHOTS || "";

// ------------------------------------------------------------ print files

// A sale of one piece at `price` in VAT category 2 ("KX<price>R2ΚΑΦΕ"), in
// the host application's Windows-1253 bytes.
function sale(price) {
  return " PLU               \xCA\xC1\xD6\xC5                          1.000  " + price.padStart(9) + "   13.00\r\n";
}
function payment(total) {
  return " to    1" + total.padStart(11) + "\r\n";
}
const RECEIPT = sale("1.00") + sale("2.00") + payment("3.00"); // KX100R2, KX200R2, KX300T1

// ------------------------------------------------------------ waiting

// The longest wait for anything the page or the station should do in a
// moment: generous, for a loaded machine or a sanitizer build; a test that
// passes never waits it out.
const LONG = 60000;

async function waitFor(condition, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > end) throw new Error("waited " + ms + " ms for " + what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// ------------------------------------------------------------ the station

// A working folder beside the simulator: the built program's runs in it,
// what reached the register, the program's log.
class Station {
  constructor(name) {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), "ermolux_page_" + name + "_"));
    this.work = path.join(this.dir, "work");
    this.link = path.join(this.dir, "ttyECR");
    fs.mkdirSync(path.join(this.dir, "sim"));
    fs.mkdirSync(path.join(this.work, "jobs"), { recursive: true });
    const rates = Buffer.alloc(40);
    [23, 13, 6.5, 0, 0].forEach((rate, i) => rates.writeDoubleLE(rate, i * 8));
    fs.writeFileSync(path.join(this.work, "vats.dat"), rates);
    this.runs = 0;
  }

  async startSimulator(options = []) {
    const sim = path.join(this.dir, "sim");
    this.simulator = spawn(
      ECRSIM,
      ["--link", this.link, "--log", path.join(sim, "sim.log"), "--receipt", path.join(sim, "receipt.txt"), ...options],
      { cwd: sim, stdio: ["ignore", "pipe", "ignore"] },
    );
    await new Promise((resolve, reject) => {
      this.simulator.stdout.once("data", resolve);
      this.simulator.once("exit", () => reject(new Error("the simulator ended")));
    });
  }

  // Print-manager mode; waits for `wanted` in the log and for the intake's port.
  async start({ wanted = "printing started", httpIni = null } = {}) {
    fs.writeFileSync(
      path.join(this.work, "param.ini"),
      "[port] com1\r\n[baud] 9600\r\n[file] print\r\n[ecrt] vorav\r\n[multi type] true\r\n[comments] true\r\n" +
        "[currency] 0\r\n" +
        "[AutoStar]=yes\r\n[Defacto_]=no\r\n[location] jobs/\r\n",
    );
    if (httpIni !== null) fs.writeFileSync(path.join(this.work, "http.ini"), httpIni);
    this.log = path.join(this.dir, "err" + ++this.runs + ".txt");
    const err = fs.openSync(this.log, "w");
    this.program = spawn(path.join(BIN_DIR, "ermolux"), [], {
      cwd: this.work,
      env: { ...process.env, ERMOLUX_HEADLESS: "1", ERMOLUX_COM1: this.link, ERMOLUX_HTTP: "127.0.0.1:0" },
      stdio: ["ignore", "ignore", err],
    });
    fs.closeSync(err);
    await waitFor(() => this.stderr().includes(wanted), LONG, wanted + "\n" + this.stderr());
    const found = /http intake listening on 127\.0\.0\.1:(\d+)/.exec(this.stderr());
    assert.ok(found, this.stderr());
    this.url = "http://127.0.0.1:" + found[1] + "/";
  }

  stderr() {
    return fs.existsSync(this.log) ? fs.readFileSync(this.log, "utf8") : "";
  }

  // Every command that reached the register, one a line.
  commands() {
    const file = path.join(this.dir, "sim", "sim.log");
    return fs.existsSync(file) ? fs.readFileSync(file, "latin1").split("\n").filter(Boolean) : [];
  }
  sent(prefix) {
    return this.commands().filter((command) => command.startsWith(prefix)).length;
  }

  drop(name, bytes) {
    const temporary = path.join(this.work, ".writing");
    fs.writeFileSync(temporary, Buffer.from(bytes, "latin1"));
    fs.renameSync(temporary, path.join(this.work, "jobs", name));
  }

  async kill(signal) {
    const program = this.program;
    if (!program || program.exitCode !== null || program.signalCode !== null) return;
    const ended = new Promise((resolve) => program.once("exit", resolve));
    program.kill(signal);
    await ended;
  }

  async close() {
    await this.kill("SIGTERM");
    if (this.simulator && this.simulator.exitCode === null) {
      const ended = new Promise((resolve) => this.simulator.once("exit", resolve));
      this.simulator.kill("SIGTERM");
      await ended;
    }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// ------------------------------------------------------------ the browser

// A station and a browser for one scenario, both gone at its end; `use`
// gets the station and a function that opens a page (with the window's
// size, or a phone's).
async function scenario(name, use) {
  const station = new Station(name);
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    // As root (a container, CI) Chromium runs only without its sandbox.
    args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
  });
  const problems = [];
  const open = async (options = {}) => {
    const context = await browser.newContext({
      locale: "el-GR",
      timezoneId: "Europe/Athens",
      acceptDownloads: true,
      viewport: { width: 1100, height: 900 },
      ...options,
    });
    const page = await context.newPage();
    page.on("console", (message) => {
      if (message.type() === "error" && !/status of 401/.test(message.text())) problems.push(message.text());
    });
    page.on("pageerror", (error) => problems.push(String(error)));
    await page.goto(station.url);
    return page;
  };
  try {
    await use(station, open);
    // Nothing the page did broke its own rules (a script error, a file the
    // Content-Security-Policy refused).
    assert.deepEqual(problems, []);
  } catch (error) {
    error.message += "\n--- the program's log ---\n" + station.stderr();
    throw error;
  } finally {
    await browser.close();
    await station.close();
  }
}

async function screenshot(page, name) {
  if (!SCREENSHOTS) return;
  fs.mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SCREENSHOTS, "station-page-" + name + ".png"), fullPage: true });
}

const text = (page, selector) => page.locator(selector).first().innerText();

async function stateIs(page, wanted) {
  await waitFor(async () => (await text(page, "#state-text")) === wanted, LONG, "the state text " + wanted);
}

// Every control of the page is reached by Tab, one after another, and each
// has a name in Chromium's accessibility tree.
async function everyControlByTabAndNamed(page) {
  const controls = await page.evaluate(() => {
    const all = document.querySelectorAll("button, a[href], input, select, textarea, summary, [tabindex]");
    const shown = [...all].filter((element) => element.getClientRects().length > 0);
    return shown.map((element, i) => {
      element.dataset.control = String(i);
      return (element.id || element.textContent.trim()).slice(0, 40);
    });
  });
  assert.ok(controls.length >= 4, "controls: " + controls);
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await page.locator("h1").click();
  const reached = new Set();
  for (let i = 0; i < controls.length * 2 + 4; ++i) {
    await page.keyboard.press("Tab");
    const control = await page.evaluate(() => document.activeElement?.dataset?.control ?? null);
    if (control !== null) reached.add(Number(control));
  }
  const missed = controls.filter((_, i) => !reached.has(i));
  assert.deepEqual(missed, [], "controls that Tab never reached");

  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send("Accessibility.getFullAXTree");
  const roles = new Set(["button", "link", "textbox", "checkbox", "combobox", "DisclosureTriangle"]);
  const controlNodes = nodes.filter((node) => !node.ignored && roles.has(node.role?.value));
  assert.ok(controlNodes.length >= controls.length, controlNodes.length + " named controls for " + controls.length);
  const unnamed = controlNodes.filter((node) => !(node.name?.value || "").trim()).map((node) => node.role.value);
  assert.deepEqual(unnamed, [], "controls without an accessible name");
  await cdp.detach();
}

// ------------------------------------------------------------ scenarios

test("state: the page shows the state, and a job dropped into the folder appears without reloading", async () => {
  await scenario("state", async (station, open) => {
    await station.startSimulator();
    await station.start();
    const page = await open();
    await stateIs(page, "Αναμονή Για Στοιχεία....");
    assert.equal(await text(page, "#port"), "com1");
    assert.equal(await text(page, "#family"), "vorav");
    assert.equal(await text(page, "#counter"), "0");
    assert.match(await text(page, "#program"), /^ermolux \d+\.\d+\.\d+$/);
    await waitFor(async () => (await page.locator("#connection").getAttribute("data-live")) === "on", LONG, "live");
    await page.evaluate(() => {
      window.stillTheSamePage = true;
    });

    station.drop("print.1", RECEIPT);
    const job = page.locator("#jobs > li").first();
    await waitFor(async () => (await job.count()) === 1 && (await job.innerText()).includes("Τυπώθηκε"), LONG, "the job");
    assert.match(await job.locator(".job-name").innerText(), /^print\.1$/);
    assert.match(await job.locator(".job-commands").innerText(), /εντολές: 3 από 3/);
    await waitFor(async () => (await text(page, "#counter")) === "1", LONG, "the counter");
    assert.equal(await page.evaluate(() => window.stillTheSamePage), true, "the page was not reloaded");
    assert.equal(station.sent("KX300T1"), 1);
    await screenshot(page, "printing");
  });
});

test("refused: a refused command shows its number, its item and the register's Greek text, and its job waits in failed/", async () => {
  await scenario("refused", async (station, open) => {
    await station.startSimulator(["--error", "KX200R2=2"]); // "out of paper" for the second sale
    await station.start();
    const page = await open();
    await stateIs(page, "Αναμονή Για Στοιχεία....");
    station.drop("print.1", RECEIPT);
    const job = page.locator("#jobs > li").first();
    await waitFor(async () => (await job.count()) === 1, LONG, "the job");
    await waitFor(async () => (await job.innerText()).includes("Τυπώθηκε με σφάλματα"), LONG, "its outcome");
    assert.match(await job.locator(".job-failures li").innerText(), /^Εντολή 2 «KX200R2[^»]*» απορρίφθηκε: Τέλος Χαρτιού !$/);
    // Its whole report on a click.
    await job.locator("summary").click();
    const report = await job.locator(".job-report").innerText();
    assert.match(report, /SHA-256\s+[0-9a-f]{64}/);
    assert.match(report, /Επιβεβαιωμένες εντολές\s+2/);

    // In failed/: the copy with its note, to download.
    const copy = page.locator("#failed > li").first();
    await waitFor(async () => (await copy.count()) === 1, LONG, "the copy in failed/");
    assert.match(await copy.locator(".failed-note").innerText(), /Τέλος Χαρτιού/);
    const [download] = await Promise.all([page.waitForEvent("download"), copy.locator("a").click()]);
    const saved = await download.path();
    assert.equal(fs.readFileSync(saved, "latin1"), RECEIPT);
    await screenshot(page, "refused-job");

    // On a phone: one column, nothing wider than the screen.
    const phone = await open({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
    await waitFor(async () => (await phone.locator("#jobs > li").count()) === 1, LONG, "the job on the phone");
    const wider = await phone.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(wider <= 390, "the page is " + wider + " pixels wide on a phone of 390");
    await screenshot(phone, "phone");
  });
});

test("receipt: a receipt left open by a killed job is resolved from the page and the next job prints", async () => {
  await scenario("receipt", async (station, open) => {
    await station.startSimulator(["--answer-delay", "1500"]);
    await station.start();
    station.drop("print.1", sale("1.00") + sale("2.00") + sale("3.00") + payment("6.00"));
    await waitFor(() => station.sent("KX200R2") === 1, LONG, "the second sale at the register");
    await station.kill("SIGKILL");
    await station.start({ wanted: "receipt open at the register" });

    const page = await open();
    await stateIs(page, "Ανοιχτή απόδειξη στην ταμειακή! Καμία εργασία δεν στέλνεται.");
    assert.equal(await page.locator("#receipt-panel").isVisible(), true);
    assert.equal(await text(page, "#receipt-job"), "print.1");
    assert.match(await text(page, "#receipt-last"), /^1 «/);
    assert.match(await text(page, "#receipt-in-flight"), /^2 «/);
    assert.match(await text(page, "#receipt-text"), /έμεινε ανοιχτή στην ταμειακή/);
    assert.match(await page.locator("#jobs > li").first().innerText(), /print\.1\s+Διακόπηκε/);
    await screenshot(page, "receipt-open");
    await everyControlByTabAndNamed(page);

    // The operator reads the register's display: the second sale was taken.
    await page.getByRole("button", { name: "Συνέχεια της εργασίας" }).click();
    const dialog = page.locator("#confirm");
    assert.match(await dialog.innerText(), /Δείχνει η οθόνη της ταμειακής ότι εκτελέστηκε η εντολή 2/);
    await dialog.getByRole("button", { name: "Ναι, εκτελέστηκε" }).click();
    await waitFor(() => station.sent("KX600T1") === 1, LONG, "the rest of the job at the register");
    await stateIs(page, "Αναμονή Για Στοιχεία....");
    assert.equal(await page.locator("#receipt-panel").isVisible(), false);
    for (const command of ["KX100R2", "KX200R2", "KX300R2", "KX600T1"]) assert.equal(station.sent(command), 1, command);

    // The next customer's job: a receipt of its own, after the first one's payment.
    station.drop("print.2", RECEIPT);
    await waitFor(() => station.sent("KX300T1") === 1, LONG, "the next job's payment");
    const commands = station.commands();
    const nextSale = commands.findLastIndex((command) => command.startsWith("KX100R2"));
    assert.ok(nextSale > commands.indexOf("KX600T1"), commands.join(" "));
    await waitFor(async () => (await page.locator("#jobs > li").first().innerText()).includes("print.2"), LONG, "listed");
    assert.match(await text(page, "#message"), /Η εργασία συνεχίζει/);
  });
});

test("reports: the X report runs once printing is stopped, and the Z report only after its confirmation", async () => {
  await scenario("reports", async (station, open) => {
    await station.startSimulator();
    await station.start();
    const page = await open();
    await stateIs(page, "Αναμονή Για Στοιχεία....");
    // While printing: not offered, and nothing sent.
    const x = page.getByRole("button", { name: "Iσοζ. Χ (Οικονομικό)" });
    assert.equal(await x.getAttribute("aria-disabled"), "true");
    await x.click({ force: true }); // it stays focusable and clickable, and says why not
    assert.match(await text(page, "#message"), /εκτυπώσεις σταματημένες/);

    await page.getByRole("button", { name: "Διακοπή Εκτύπωσης" }).click();
    await stateIs(page, "Διακοπή Εκτυπώσεων. Πατήστε Έναρξη Εκτυπώσεων!!!");
    await screenshot(page, "stopped");
    const before = station.sent("KX0T1");
    await x.click();
    await waitFor(async () => (await text(page, "#message")) === "Το ισοζύγιο Χ εκτελέστηκε.", LONG, "the X report");
    assert.equal(station.sent("KX0T1"), before + 1);
    assert.match(station.stderr(), /control x-report: done .*asked by http 127\.0\.0\.1/);

    // The Z report says what it does; Cancel sends nothing.
    const z = page.getByRole("button", { name: "Iσοζ. Z (Οικονομικό-Hμερήσιο)" });
    await z.click();
    const dialog = page.locator("#confirm");
    assert.match(await dialog.innerText(), /κλείνει την ημέρα στην ταμειακή/);
    await dialog.getByRole("button", { name: "Άκυρο" }).click();
    assert.equal(await dialog.isVisible(), false);
    assert.equal(station.sent("KX021T1"), 0);
    await z.click();
    await dialog.getByRole("button", { name: "Εκτέλεση Z" }).click();
    await waitFor(() => station.sent("KX021T1") === 1, LONG, "the Z report at the register");

    await page.getByRole("button", { name: "Έναρξη Εκτύπωσης" }).click();
    await stateIs(page, "Αναμονή Για Στοιχεία....");
  });
});

test("token: a wrong token is refused, the right one is kept for the tab's session only and never put in a URL", async () => {
  const token = "till-7f3a-secret";
  const sha256 = crypto.createHash("sha256").update(token).digest("hex");
  await scenario("token", async (station, open) => {
    await station.startSimulator();
    await station.start({ httpIni: "token_sha256 = " + sha256 + "\n" });
    const page = await open();
    const requests = [];
    page.on("request", (request) => requests.push(request));
    await waitFor(() => page.locator("#token-panel").isVisible(), LONG, "the token's question");
    assert.equal(await text(page, "#port"), "-", "nothing of the station without the token");
    await everyControlByTabAndNamed(page);

    await page.getByLabel("Κλειδί", { exact: true }).fill("not-the-token");
    await page.getByRole("button", { name: "Σύνδεση" }).click();
    await waitFor(async () => (await text(page, "#token-error")) === "Το κλειδί δεν έγινε δεκτό.", LONG, "refused");
    assert.equal(await text(page, "#port"), "-");
    assert.match(station.stderr(), /GET \/station 401/);

    await page.getByLabel("Κλειδί", { exact: true }).fill(token);
    await page.getByRole("button", { name: "Σύνδεση" }).click();
    await stateIs(page, "Αναμονή Για Στοιχεία....");
    assert.equal(await page.locator("#token-panel").isVisible(), false);
    assert.equal(await page.evaluate(() => sessionStorage.getItem("ermolux-token")), token);
    assert.equal(await page.evaluate(() => localStorage.length), 0);
    await waitFor(() => requests.some((request) => request.url().includes("/events")), LONG, "the event stream");
    for (const request of requests) assert.ok(!request.url().includes(token), request.url());
    const stream = requests.find((request) => request.url().includes("/events"));
    assert.equal(stream.headers()["authorization"], "Bearer " + token);

    // Reloaded, the tab keeps it; another browser session asks again.
    await page.reload();
    await stateIs(page, "Αναμονή Για Στοιχεία....");
    const other = await open();
    await waitFor(() => other.locator("#token-panel").isVisible(), LONG, "the question in another session");
  });
});
