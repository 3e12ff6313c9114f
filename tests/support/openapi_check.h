// A checker of JSON values against the schemas of an OpenAPI 3.1 document,
// for the subset of JSON Schema that the intake's document uses, and of the
// document's own shape. A keyword outside the subset is itself a problem, so
// the document cannot say something that the checker would let pass unread.
#pragma once

#include <nlohmann/json.hpp>

#include <regex>
#include <set>
#include <string>
#include <vector>

namespace ermolux::testing {

using Json = nlohmann::json;

// Tests an OpenAPI document held as parsed JSON, and JSON values against the schemas inside it,
// gathering each finding as a line of text. Problems() walks the document itself, while
// ResponseSchema() finds the schema of one answer, which goes with the received value to Check().
// Both sides lean on Resolve() for references and on Member() and List() for parts that may be
// absent. The pointers handed out lead into the stored document, or into what its references name,
// so they must not outlive this object. A test does well to require an empty Problems() first,
// because Check() and Response() drop what Resolve() complains about.
class OpenApiDocument {
 public:
  explicit OpenApiDocument(Json document) : document_(std::move(document)) {}

  const Json& json() const { return document_; }

  // What is wrong with the document's shape: its version and info, every
  // operation with responses, every response with a description, every
  // schema within the subset, every $ref resolving.
  std::vector<std::string> Problems() const {
    std::vector<std::string> problems;
    // The dot after 3.1 matters: "3.1.0" passes, while "3.10.0" does not.
    if (!document_.value("openapi", "").starts_with("3.1.")) problems.push_back("openapi is not 3.1.x");
    if (!document_.contains("info") || !document_["info"].contains("title") ||
        !document_["info"].contains("version"))
      problems.push_back("info needs title and version");
    if (!document_.contains("paths") || document_["paths"].empty()) problems.push_back("no paths");
    for (const auto& [path, item] : Member(document_, "paths").items()) {
      if (!path.starts_with("/")) problems.push_back(path + ": a path begins with /");
      for (const auto& [method, operation] : item.items()) {
        const std::string where = method + " " + path;
        // Each key of a path item is taken for a method, so a shared "parameters" or "summary"
        // beside the methods is reported here, and again below for having no responses.
        if (!kMethods.count(method)) problems.push_back(where + ": not a method");
        if (!operation.contains("responses") || operation["responses"].empty())
          problems.push_back(where + ": no responses");
        // Parameters are read in place, without Resolve(), so one given as a $ref is reported as
        // lacking name, in and schema.
        for (const Json& parameter : List(operation, "parameters")) {
          if (!parameter.contains("name") || !parameter.contains("in") || !parameter.contains("schema"))
            problems.push_back(where + ": a parameter needs name, in and schema");
          if (parameter.value("in", "") == "path" && !parameter.value("required", false))
            problems.push_back(where + ": a path parameter must be required");
          // A missing schema was reported above; Member() then yields an empty object, in which
          // ShapeOf() finds nothing more to say.
          ShapeOf(Member(parameter, "schema"), where + " parameter", problems);
        }
        for (const auto& [status, response] : Member(operation, "responses").items()) {
          // A reference that leads nowhere comes back as the node itself, so it is usually
          // reported twice: by Resolve(), and as a response with no description.
          const Json& resolved = Resolve(response, problems);
          if (!resolved.contains("description"))
            problems.push_back(where + " " + status + ": no description");
          for (const auto& [type, media] : Member(resolved, "content").items())
            ShapeOf(Member(media, "schema"), where + " " + status + " " + type, problems);
        }
      }
    }
    for (const auto& [name, schema] : Member(document_["components"], "schemas").items())
      ShapeOf(schema, "schema " + name, problems);
    return problems;
  }

  // The schema of the JSON answer of `method` on the path template `path`
  // with `status`; null when the document names none.
  const Json* ResponseSchema(const std::string& path, const std::string& method, int status,
                             const std::string& content_type = "application/json") const {
    const Json* response = Response(path, method, status);
    if (response == nullptr) return nullptr;
    const Json& content = Member(*response, "content");
    // The content type is compared as a whole key: "application/json; charset=utf-8" does not find
    // "application/json".
    if (!content.contains(content_type)) return nullptr;
    return &content[content_type]["schema"];
  }

  // The response object for `status` (references followed); null when none.
  const Json* Response(const std::string& path, const std::string& method, int status) const {
    const Json& paths = document_["paths"];
    // Both keys are matched literally: the template as the document writes it, such as
    // "/jobs/{id}" and not "/jobs/42", and the method in lower case.
    if (!paths.contains(path) || !paths[path].contains(method)) return nullptr;
    const Json& responses = paths[path][method]["responses"];
    // Status 404 looks up the key "404"; a "default" or "4XX" entry is not consulted.
    const std::string key = std::to_string(status);
    if (!responses.contains(key)) return nullptr;
    std::vector<std::string> ignored;
    return &Resolve(responses[key], ignored);
  }

  // What is wrong with `value` under `schema`; nothing when it conforms.
  std::vector<std::string> Check(const Json& schema, const Json& value,
                                 const std::string& where = "$") const {
    std::vector<std::string> problems;
    CheckInto(schema, value, where, problems);
    return problems;
  }

 private:
  // The member `name` of `node`, or an empty object (array) when it has none;
  // a reference, so that loops over it never run over a temporary.
  static const Json& Member(const Json& node, const std::string& name) {
    // Static, because the caller receives a reference that has to stay valid after the return.
    static const Json kNone = Json::object();
    return node.is_object() && node.contains(name) ? node[name] : kNone;
  }
  static const Json& List(const Json& node, const std::string& name) {
    static const Json kNone = Json::array();
    return node.is_object() && node.contains(name) ? node[name] : kNone;
  }

  inline static const std::set<std::string> kMethods = {"get",     "put",  "post", "delete",
                                                        "options", "head", "patch"};
  // The keywords understood; annotations are read as nothing.
  inline static const std::set<std::string> kKeywords = {
      "$ref",    "type",  "properties", "required",    "additionalProperties",
      "items",   "enum",  "const",      "minimum",     "maximum",
      "pattern", "oneOf", "format",     "description", "title"};

  const Json& Resolve(const Json& node, std::vector<std::string>& problems) const {
    if (!node.is_object() || !node.contains("$ref")) return node;
    const std::string ref = node["$ref"];
    const std::string prefix = "#/";
    if (!ref.starts_with(prefix)) {
      problems.push_back("a reference outside the document: " + ref);
      return node;
    }
    // Dropping the "#" leaves a JSON pointer: "#/components/schemas/Job" becomes
    // "/components/schemas/Job".
    const Json::json_pointer pointer(ref.substr(1));
    // Asked first because at() throws when the pointer leads nowhere, and a bad reference should
    // become a finding instead.
    if (!document_.contains(pointer)) {
      problems.push_back("a reference to nothing: " + ref);
      return node;
    }
    return document_.at(pointer);
  }

  void ShapeOf(const Json& schema, const std::string& where, std::vector<std::string>& problems) const {
    if (!schema.is_object()) {
      problems.push_back(where + ": a schema is an object");
      return;
    }
    for (const auto& [keyword, value] : schema.items()) {
      // A keyword added to kKeywords needs its check in CheckInto() as well, or schemas could use
      // it without any effect on values.
      if (!kKeywords.count(keyword))
        problems.push_back(where + ": keyword " + keyword + " is outside the subset");
    }
    // The target is looked up but not walked, so schemas that refer to themselves cause no endless
    // recursion; named schemas get their own walk in Problems().
    if (schema.contains("$ref")) Resolve(schema, problems);
    if (schema.contains("pattern")) {
      try {
        // Compiled just for the exception. CheckInto() compiles the same pattern without a catch,
        // so a bad one would throw out of Check().
        std::regex(schema["pattern"].get<std::string>());
      } catch (const std::regex_error&) {
        problems.push_back(where + ": a pattern that is no regular expression");
      }
    }
    for (const auto& [name, property] : Member(schema, "properties").items())
      ShapeOf(property, where + "." + name, problems);
    // Catches a misspelt name: required "stauts" beside a property "status" is reported.
    for (const Json& name : List(schema, "required")) {
      if (!Member(schema, "properties").contains(name.get<std::string>()))
        problems.push_back(where + ": required " + name.get<std::string>() +
                           " is not among the properties");
    }
    // The place grows with the descent: the name within the entries of "steps" in Job reads
    // "schema Job.steps[].name".
    if (schema.contains("items")) ShapeOf(schema["items"], where + "[]", problems);
    for (const Json& choice : List(schema, "oneOf")) ShapeOf(choice, where + " oneOf", problems);
  }

  static bool HasType(const Json& value, const std::string& type) {
    if (type == "object") return value.is_object();
    if (type == "array") return value.is_array();
    if (type == "string") return value.is_string();
    // Goes by how the number was parsed: 3 is an integer, 3.0 is a number but not an integer.
    if (type == "integer") return value.is_number_integer();
    if (type == "number") return value.is_number();
    if (type == "boolean") return value.is_boolean();
    if (type == "null") return value.is_null();
    return false;
  }

  void CheckInto(const Json& schema, const Json& value, const std::string& where,
                 std::vector<std::string>& problems) const {
    std::vector<std::string> ignored;
    const Json& s = Resolve(schema, ignored);
    if (s.contains("type")) {
      bool matched = false;
      // A type may be one name or a list of them; "string" becomes ["string"], so the loop serves
      // both, and ["string", "null"] accepts either.
      const Json types = s["type"].is_array() ? s["type"] : Json::array({s["type"]});
      for (const Json& type : types) matched = matched || HasType(value, type.get<std::string>());
      if (!matched) {
        problems.push_back(where + ": " + value.dump() + " is not of type " + s["type"].dump());
        // With the wrong type, the remaining keywords would mostly repeat the same mistake in
        // other words.
        return;
      }
    }
    if (s.contains("enum")) {
      bool found = false;
      for (const Json& choice : s["enum"]) found = found || choice == value;
      if (!found) problems.push_back(where + ": " + value.dump() + " is not one of " + s["enum"].dump());
    }
    if (s.contains("const") && s["const"] != value)
      problems.push_back(where + ": " + value.dump() + " is not " + s["const"].dump());
    if (value.is_number()) {
      // Both bounds are inclusive: a minimum of 1 accepts 1 and reports 0. A null allowed by the
      // type skips them, since they concern numbers alone.
      if (s.contains("minimum") && value.get<double>() < s["minimum"].get<double>())
        problems.push_back(where + ": " + value.dump() + " is below " + s["minimum"].dump());
      if (s.contains("maximum") && value.get<double>() > s["maximum"].get<double>())
        problems.push_back(where + ": " + value.dump() + " is above " + s["maximum"].dump());
    }
    if (value.is_string()) {
      const std::string text = value;
      // Searches anywhere in the text, as JSON Schema defines it: "[0-9]+" accepts "ab12", and a
      // pattern for the whole text needs ^ and $.
      if (s.contains("pattern") && !std::regex_search(text, std::regex(s["pattern"].get<std::string>())))
        problems.push_back(where + ": " + value.dump() + " does not match " + s["pattern"].dump());
      // Here the whole text must match. "2024-05-01T10:00:00.250+02:00" passes, and the same time
      // without a zone does not. The form is tested, not whether the date exists.
      if (s.value("format", "") == "date-time" &&
          !std::regex_match(
              text, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2}))")))
        problems.push_back(where + ": " + value.dump() + " is not an RFC 3339 time");
    }
    if (value.is_object()) {
      const Json& properties = Member(s, "properties");
      // Presence is enough here: a member that is null counts as given, and its own schema judges
      // the null.
      for (const Json& name : List(s, "required")) {
        if (!value.contains(name.get<std::string>()))
          problems.push_back(where + ": " + name.dump() + " is missing");
      }
      for (const auto& [name, member] : value.items()) {
        if (properties.contains(name)) {
          CheckInto(properties[name], member, where + "." + name, problems);
        } else if (s.contains("additionalProperties") && s["additionalProperties"] == false) {
          problems.push_back(where + ": " + name + " is not in the document");
        }
      }
    }
    if (value.is_array() && s.contains("items")) {
      for (std::size_t i = 0; i < value.size(); ++i)
        CheckInto(s["items"], value[i], where + "[" + std::to_string(i) + "]", problems);
    }
    if (s.contains("oneOf")) {
      int matching = 0;
      // Each choice gets a problem list of its own through Check(), so the complaints of choices
      // that don't fit stay out of the result. A null against a string choice and a null choice
      // counts 0 + 1 = 1 and passes; a total of 0 or 2 is reported.
      for (const Json& choice : s["oneOf"]) matching += Check(choice, value, where).empty() ? 1 : 0;
      if (matching != 1)
        problems.push_back(where + ": " + std::to_string(matching) +
                           " of the oneOf choices match, not one");
    }
  }

  Json document_;
};

}  // namespace ermolux::testing
