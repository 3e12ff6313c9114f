// The station page: the files of web/station/ (HTML, CSS, JavaScript, an
// icon), built into the program so that the page needs no installed files,
// and the Greek texts of the station's states as the window shows them.
#pragma once

#include <string>
#include <string_view>

namespace ermolux {

struct PageFile {
  std::string_view name;          // "index.html", "station.css", ...
  std::string_view content_type;  // from the name's ending
  std::string_view bytes;
};

// The page's file `name`; null for a name that is not one of them.
const PageFile* FindPageFile(std::string_view name);

// What the window's status line says in `state` (a state as callers are told
// it: "ready", "receipt-open", ...), UTF-8 Greek.
std::string_view StateText(std::string_view state);

}  // namespace ermolux
