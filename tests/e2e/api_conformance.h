// Real answers of the built program checked against the API's OpenAPI
// document (docs/openapi.json): each answer's status is one the document
// names for its operation, the headers it promises are there, its content
// type is one the document gives, and a JSON body (or each event of a
// stream) conforms to its schema. The statuses seen are noted, so that a
// test can show that every status the document names was really answered.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "e2e_support.h"
#include "support/openapi_check.h"
#include "support/raw_http_client.h"

namespace ermolux::e2e {

class ApiConformance {
 public:
  using Json = nlohmann::json;

  ApiConformance() : document_(Json::parse(ReadFile(ERMOLUX_OPENAPI_FILE))) {}

  const ermolux::testing::OpenApiDocument& document() const { return document_; }

  // Checks one real answer (`status` expected) against the document.
  void Conforms(const std::string& path, const std::string& method, const httplib::Result& answer,
                int status) {
    ASSERT_TRUE(answer) << method << " " << path;
    EXPECT_EQ(answer->status, status) << method << " " << path << ": " << answer->body;
    Conforms(path, method, answer->status, answer->headers, answer->body);
  }
  void Conforms(const std::string& path, const std::string& method, int status,
                const httplib::Headers& headers, const std::string& body) {
    const std::string what = method + " " + path + " " + std::to_string(status);
    seen_.insert({path, method, status});
    const Json* response = document_.Response(path, method, status);
    ASSERT_NE(response, nullptr) << what << " is not in the document";
    const Json headers_promised = response->value("headers", Json::object());
    for (const auto& [name, header] : headers_promised.items())
      EXPECT_EQ(headers.count(name), 1u) << what << " lacks its header " << name;
    const auto type = headers.find("Content-Type");
    ASSERT_NE(type, headers.end()) << what;
    const std::string media = type->second.substr(0, type->second.find(';'));
    if (media == "application/json") {
      const Json* schema = document_.ResponseSchema(path, method, status, "application/json");
      ASSERT_NE(schema, nullptr) << what << " is JSON, the document says otherwise";
      const Json value = Json::parse(body);
      const auto problems = document_.Check(*schema, value);
      EXPECT_TRUE(problems.empty()) << what << ": " << ::testing::PrintToString(problems) << "\n"
                                    << body;
    } else {
      EXPECT_NE(document_.ResponseSchema(path, method, status, media), nullptr)
          << what << ": " << type->second << " is not among the document's content types";
    }
    if (media == "text/event-stream") ConformsEvents(what, body);
  }
  // A raw answer (for what a well-behaved client cannot send, and streams).
  void ConformsRaw(const std::string& path, const std::string& method, const std::string& raw,
                   int status) {
    EXPECT_EQ(ermolux::testing::StatusOf(raw), status) << raw;
    Conforms(path, method, status, HeadersOf(raw), ermolux::testing::BodyOf(raw));
  }

  static httplib::Headers HeadersOf(const std::string& raw) {
    httplib::Headers headers;
    const std::size_t end = raw.find("\r\n\r\n");
    std::size_t at = raw.find("\r\n") + 2;
    while (at < end) {
      const std::size_t line_end = raw.find("\r\n", at);
      const std::string line = raw.substr(at, line_end - at);
      const std::size_t colon = line.find(':');
      headers.emplace(line.substr(0, colon), line.substr(colon + 2));
      at = line_end + 2;
    }
    return headers;
  }

  // The events of a stream's text, in order: {name, data}.
  static std::vector<std::pair<std::string, std::string>> Events(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> events;
    std::string name;
    std::string data;
    for (const std::string& line : Lines(text)) {
      if (line.empty()) {
        if (!name.empty() || !data.empty()) events.emplace_back(name, data);
        name.clear();
        data.clear();
      } else if (line.starts_with("event: ")) {
        name = line.substr(7);
      } else if (line.starts_with("data: ")) {
        data += line.substr(6);
      }
    }
    return events;
  }

  // Every status that the document names for the operations on `paths` was
  // answered, those that any operation may answer (`any_operation`, but
  // 500: nothing here fails) on some operation.
  void EveryStatusWasSeen(const std::set<std::string>& paths, const std::set<int>& any_operation) const {
    std::set<int> seen_anywhere;
    for (const Seen& seen : seen_) seen_anywhere.insert(seen.status);
    for (const auto& [path, item] : document_.json()["paths"].items()) {
      if (paths.count(path) == 0) continue;
      for (const auto& [method, operation] : item.items()) {
        for (const auto& [key, response] : operation["responses"].items()) {
          const int code = std::stoi(key);
          if (any_operation.count(code) != 0) {
            if (code != 500) {
              EXPECT_EQ(seen_anywhere.count(code), 1u) << code << " was never answered";
            }
          } else {
            EXPECT_EQ(seen_.count(Seen{path, method, code}), 1u)
                << method << " " << path << " " << code << " was never answered";
          }
        }
      }
    }
  }

 private:
  // Each event of a stream is one the document describes, its data
  // conforming to the schema of its kind.
  void ConformsEvents(const std::string& what, const std::string& body) {
    static const std::map<std::string, std::string> kSchemas = {{"state", "StationState"},
                                                                {"job", "RecentJob"}};
    for (const auto& [name, data] : Events(body)) {
      const auto schema = kSchemas.find(name);
      ASSERT_NE(schema, kSchemas.end())
          << what << ": an event " << name << " the document does not describe";
      const Json& components = document_.json()["components"]["schemas"];
      const auto problems = document_.Check(components[schema->second], Json::parse(data));
      EXPECT_TRUE(problems.empty()) << what << " event " << name << ": "
                                    << ::testing::PrintToString(problems) << "\n"
                                    << data;
    }
  }

  struct Seen {
    std::string path;
    std::string method;
    int status;
    bool operator<(const Seen& other) const {
      return std::tie(path, method, status) < std::tie(other.path, other.method, other.status);
    }
  };
  ermolux::testing::OpenApiDocument document_;
  std::set<Seen> seen_;
};

}  // namespace ermolux::e2e
