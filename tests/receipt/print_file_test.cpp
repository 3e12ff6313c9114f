// The print-file reader: line ends and kept columns, with read buffers so
// small that every line end falls across a buffer boundary somewhere.
#include "receipt/print_file.h"

#include <gtest/gtest.h>

#include "common/failure.h"
#include "tests/receipt/interpreter_fixture.h"

namespace ermolux::testing {
namespace {

std::vector<std::string> ReadAll(const std::string& path, std::size_t buffer_size) {
  PrintFileReader reader(path, buffer_size);
  std::vector<std::string> lines;
  std::string line;
  while (!reader.AtEnd()) {
    EXPECT_TRUE(reader.ReadLine(line));
    lines.push_back(line);
  }
  EXPECT_FALSE(reader.ReadLine(line));
  EXPECT_TRUE(line.empty());
  return lines;
}

struct ReaderCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

class Reader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(Reader, SameLinesWhateverTheBufferSize) {
  JobFolder folder;
  folder.Write("print.1", GetParam().bytes);
  for (std::size_t buffer : {1u, 2u, 3u, 5u, 7u, 64u, 65536u})
    EXPECT_EQ(ReadAll(folder.File("print.1"), buffer), GetParam().lines) << "buffer " << buffer;
}

const std::string kLong(300, 'a');

INSTANTIATE_TEST_SUITE_P(
    Table, Reader,
    ::testing::Values(
        ReaderCase{"empty", "", {}},
        ReaderCase{"one_line_crlf", "abc\r\n", {"abc"}},
        ReaderCase{"one_line_cr", "abc\r", {"abc"}},
        ReaderCase{"no_line_end", "abc", {"abc"}},
        ReaderCase{"crlf_lines", "a\r\nbc\r\n\r\nd", {"a", "bc", "", "d"}},
        ReaderCase{"line_feed_kept", "a\nb\r\n\nc\r", {"a\nb", "\nc"}},
        ReaderCase{"cr_cr_lf", "a\r\r\nb", {"a", "", "b"}},
        ReaderCase{"lf_cr", "a\n\rb", {"a\n", "b"}},
        ReaderCase{"nul_and_high_bytes", std::string("\0\xFF\x85\r\n", 5), {std::string("\0\xFF\x85", 3)}},
        ReaderCase{"long_line_keeps_leading_columns", kLong + "\r\nb",
                   {kLong.substr(0, PrintFileReader::kKeptColumns), "b"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PrintFileReader, MissingFileIsFileNotFound) {
  JobFolder folder;
  try {
    PrintFileReader reader(folder.File("absent"));
    FAIL() << "opened";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), failure_number::kFileNotFound);
    EXPECT_NE(failure.description().find("absent"), std::string::npos);
  }
}

TEST(PrintFileReader, ReadingFailureIsAFailure) {
  JobFolder folder;
  std::filesystem::create_directory(folder.File("dir"));
  PrintFileReader reader(folder.File("dir"));
  std::string line;
  EXPECT_THROW(reader.ReadLine(line), Failure);
}

}  // namespace
}  // namespace ermolux::testing
