/*
 * Looks up the page's built-in files by name and turns a state word into the Greek line shown for
 * it. The table made by the build is turned once into a list of PageFile entries, each with a
 * content type chosen from its name's ending; lookups walk that list and hand out pointers into
 * it.
 */
#include "intake/station_page.h"

#include <array>
#include <vector>

#include "common/state_texts.h"
#include "intake/job_intake.h"

namespace ermolux {

// Made by the build from web/station/ (station_page_files.cpp.in).
struct PageFileBytes {
  const char* name;
  std::string_view bytes;
};
extern const PageFileBytes kPageFileBytes[];
extern const std::size_t kPageFileCount;

namespace {

std::string_view ContentTypeOf(std::string_view name) {
  struct Type {
    std::string_view ending;
    std::string_view type;
  };
  static constexpr std::array<Type, 5> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".json", "application/json; charset=utf-8"},
  }};
  // The comparison is case-sensitive: "a.css" is found, "a.CSS" falls through to the general
  // binary type.
  for (const Type& type : kTypes)
    if (name.ends_with(type.ending)) return type.type;
  return "application/octet-stream";
}

}  // namespace

const PageFile* FindPageFile(std::string_view name) {
  // Filled on the first call and not changed afterwards, so the returned pointers stay valid while
  // the program runs.
  static const std::vector<PageFile> kFiles = [] {
    std::vector<PageFile> files;
    for (std::size_t i = 0; i < kPageFileCount; ++i)
      files.push_back(PageFile{kPageFileBytes[i].name, ContentTypeOf(kPageFileBytes[i].name),
                               kPageFileBytes[i].bytes});
    return files;
  }();
  for (const PageFile& file : kFiles)
    if (file.name == name) return &file;
  return nullptr;
}

std::string_view StateText(std::string_view state) {
  if (state == kReceiptOpenState) return texts::kStatusReceiptOpen;
  if (state == "ready") return texts::kStatusWaiting;
  if (state == "printing") return texts::kStatusPrinting;
  if (state == "stopped") return texts::kStatusStopped;
  if (state == "off-line") return texts::kStatusOffline;
  // States the window tells only by what it shows meanwhile.
  if (state == "busy") return "Αναφορά, ρυθμίσεις ή προγραμματισμός σε εξέλιξη";
  if (state == "starting") return "Εκκίνηση";
  if (state == "ending") return "Τερματισμός";
  // An unknown state gives an empty text, not a failure.
  return "";
}

}  // namespace ermolux
