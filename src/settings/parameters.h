// The settings record: one raw text per key of param.ini, cut from fixed
// columns and never trimmed or converted; each consumer compares texts.
#pragma once

#include <string>

namespace ermolux {

struct Parameters {
  std::string Port;
  std::string Baud;
  std::string file;
  std::string ecrt;
  std::string multi;
  std::string DLAY;
  std::string descpr;
  std::string CODEPR;
  std::string comment;
  std::string curr;
  std::string convert2;
  std::string keyboff;
  std::string ddep;
  std::string qua;
  std::string defacto;
  std::string location;

  bool operator==(const Parameters&) const = default;
};

}  // namespace ermolux
