/*
 * Turns rows of the edition and family tables into a version text or a lookup result.
 */
#include "common/edition.h"

#include <iterator>

namespace ermolux {

std::string EditionVersionText(Edition edition) {
  const EditionVersion& version = EditionRowOf(edition).version;
  return "Version " + std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.revision);
}

const RegisterFamilyRow& RegisterFamilyOf(std::string_view ecrt) {
  // A null name must not reach the comparison, which would read through it.
  for (const RegisterFamilyRow& row : kRegisterFamilyRows)
    if (row.ecrt != nullptr && ecrt == row.ecrt) return row;
  // The catch-all row has to stay last in the table.
  return kRegisterFamilyRows[std::size(kRegisterFamilyRows) - 1];
}

}  // namespace ermolux
