/*
 * Turns the desk's report and receipt structs into JSON in two layers: a base object for a job or
 * a receipt, which the recent-job and receipt-detail forms then extend or rename in place. Nothing
 * is stored between calls, and a change to a base form shows in each form built on it.
 */
#include "intake/job_report_json.h"

#include "common/whole_file.h"
#include "intake/rfc3339_time.h"

namespace ermolux {

nlohmann::json ReportJson(const IntakeReport& report) {
  using Json = nlohmann::json;
  Json failures = Json::array();
  for (const IntakeFailure& failure : report.failures) {
    Json entry = {{"command", failure.command},
                  {"refused", failure.refused},
                  {"error", failure.error},
                  {"text", failure.text}};
    // 0 and 1 are both left out; 2 is the first count written.
    if (failure.answers > 1) entry["answers"] = failure.answers;
    if (!failure.item.empty()) entry["item"] = failure.item;
    failures.push_back(std::move(entry));
  }
  Json json = {{"id", report.id},
               {"outcome", report.outcome},
               {"ended", report.ended},
               {"job", FileNameOf(report.job)},
               {"acknowledged", report.acknowledged},
               {"failures", failures}};
  if (!report.detail.empty()) json["detail"] = report.detail;
  // 0 is a measured time and is written; only the unknown -1 drops out.
  if (report.milliseconds >= 0) json["milliseconds"] = report.milliseconds;
  if (!report.sha256.empty()) json["sha256"] = report.sha256;
  if (report.receipt_open) json["receipt_open"] = true;
  if (report.received.time_since_epoch().count() != 0) json["received"] = FormatRfc3339(report.received);
  return json;
}

// The MQTT intake compares this text with the one it last published to tell whether to publish
// again, so equal reports must give equal text.
std::string ReportJsonText(const IntakeReport& report) {
  // The library's default handler would throw on invalid UTF-8.
  return ReportJson(report).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json RecentJobJson(const RecentJob& job) {
  nlohmann::json json = ReportJson(job.report);
  if (job.report.id.empty()) json.erase("id");
  // Without this check, indexing would insert a null "received" and so a null "started".
  if (json.contains("received")) {
    json["started"] = json["received"];
    json.erase("received");
  }
  json["key"] = job.key;
  json["sequence"] = job.sequence;
  if (job.planned >= 0) json["planned"] = job.planned;
  return json;
}

nlohmann::json OpenReceiptJson(const OpenReceipt& receipt) {
  // The MQTT intake reads "job" back as a string, so it stays unconditional.
  nlohmann::json json = {{"job", FileNameOf(receipt.job)}};
  if (!receipt.id.empty()) json["id"] = receipt.id;
  json["acknowledged"] = receipt.acknowledged;
  json["in_flight"] = receipt.in_flight;
  return json;
}

nlohmann::json OpenReceiptDetailJson(const OpenReceipt& receipt) {
  nlohmann::json json = OpenReceiptJson(receipt);
  // The last acknowledged command, and the commands' texts when known.
  if (!receipt.text.empty()) {
    // 0 and false are written here as real values.
    json["last_acknowledged"] = receipt.last_acknowledged;
    json["can_continue"] = receipt.can_continue;
    json["text"] = receipt.text;
    if (!receipt.last_acknowledged_text.empty())
      json["last_acknowledged_text"] = receipt.last_acknowledged_text;
    if (!receipt.in_flight_text.empty()) json["in_flight_text"] = receipt.in_flight_text;
  }
  return json;
}

}  // namespace ermolux
