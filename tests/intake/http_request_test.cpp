// A request as the intake's handlers see it: a header found by its name in
// small letters, and the query's values %-decoded.
#include <gtest/gtest.h>

#include <string>

#include "intake/http_request.h"

namespace ermolux {
namespace {

TEST(HttpRequest, HeadersAreFoundByTheirNameAndTheQueryDecoded) {
  HttpRequest request;
  request.query = "since=2026-01-01T00%3A00%3A00Z&a=b+c&empty&bad=%zz&%61=1";
  request.headers = {{"x-id", "7"}, {"x-id", "8"}};
  ASSERT_NE(request.Header("x-id"), nullptr);
  EXPECT_EQ(*request.Header("x-id"), "7") << "the first of its name";
  EXPECT_EQ(request.Header("missing"), nullptr);
  EXPECT_EQ(request.QueryValue("since"), "2026-01-01T00:00:00Z");
  EXPECT_EQ(request.QueryValue("a"), "b c") << "the first of its name (\"%61\" decodes to it too)";
  EXPECT_EQ(request.QueryValue("empty"), "");
  EXPECT_EQ(request.QueryValue("bad"), "%zz") << "a broken escape stands as sent";
  EXPECT_EQ(request.QueryValue("none"), std::nullopt);
}

}  // namespace
}  // namespace ermolux
