/*
 * Checks that system error numbers become the expected failure numbers, and that a failure made
 * from one keeps its number and names the file concerned.
 */
#include "common/failure.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace ermolux {
namespace {

TEST(FailureTest, ErrnoMapsToClassicNumbers) {
  struct Case {
    int err;
    int number;
  } cases[] = {{ENOENT, 53}, {ENOTDIR, 76}, {EACCES, 70}, {EPERM, 70},
               {ENOSPC, 61}, {EIO, 57},     {EBUSY, 75}};
  for (const auto& c : cases) EXPECT_EQ(FailureNumberFromErrno(c.err), c.number) << c.err;
}

TEST(FailureTest, CarriesNumberAndDescription) {
  Failure failure = FailureFromErrno(EACCES, "param.ini");
  EXPECT_EQ(failure.number(), 70);
  // Only the file name is looked for, so the other wording is free to change.
  EXPECT_NE(failure.description().find("param.ini"), std::string::npos);
}

}  // namespace
}  // namespace ermolux
