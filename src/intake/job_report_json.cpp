#include "intake/job_report_json.h"

namespace ermolux {
namespace {

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

nlohmann::json ReportJson(const IntakeReport& report) {
  using Json = nlohmann::json;
  Json failures = Json::array();
  for (const IntakeFailure& failure : report.failures) {
    failures.push_back({{"command", failure.command},
                        {"refused", failure.refused},
                        {"error", failure.error},
                        {"text", failure.text}});
  }
  Json json = {{"id", report.id},
               {"outcome", report.outcome},
               {"ended", report.ended},
               {"job", BaseName(report.job)},
               {"acknowledged", report.acknowledged},
               {"failures", failures}};
  if (!report.detail.empty()) json["detail"] = report.detail;
  if (report.milliseconds >= 0) json["milliseconds"] = report.milliseconds;
  return json;
}

std::string ReportJsonText(const IntakeReport& report) {
  return ReportJson(report).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json OpenReceiptJson(const OpenReceipt& receipt) {
  nlohmann::json json = {{"job", BaseName(receipt.job)}};
  if (!receipt.id.empty()) json["id"] = receipt.id;
  json["acknowledged"] = receipt.acknowledged;
  json["in_flight"] = receipt.in_flight;
  return json;
}

}  // namespace ermolux
