// The print-file reader: line ends, encodings and kept columns, on the bytes
// of a job in memory. Every file is read as the translator reads it: its
// format found first.
#include "receipt/print_file.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/receipt/translator_fixture.h"

namespace ermolux::testing {
namespace {

std::vector<std::string> ReadAll(const std::string& bytes) {
  PrintFileReader reader(bytes, DetectPrintFileFormat(bytes, PrintEncoding::Auto));
  std::vector<std::string> lines;
  std::string_view line;
  while (!reader.AtEnd()) {
    EXPECT_TRUE(reader.ReadLine(line));
    lines.emplace_back(line);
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

TEST_P(Reader, GivesTheLines) { EXPECT_EQ(ReadAll(GetParam().bytes), GetParam().lines); }

const std::string kLong(300, 'a');
std::string Repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Reader,
    ::testing::Values(
        ReaderCase{"empty", "", {}}, ReaderCase{"one_line_crlf", "abc\r\n", {"abc"}},
        ReaderCase{"one_line_cr", "abc\r", {"abc"}}, ReaderCase{"no_line_end", "abc", {"abc"}},
        ReaderCase{"crlf_lines", "a\r\nbc\r\n\r\nd", {"a", "bc", "", "d"}},
        ReaderCase{"line_feed_kept", "a\nb\r\n\nc\r", {"a\nb", "\nc"}},
        ReaderCase{"cr_cr_lf", "a\r\r\nb", {"a", "", "b"}}, ReaderCase{"lf_cr", "a\n\rb", {"a\n", "b"}},
        ReaderCase{"nul_and_high_bytes",
                   std::string("\0\xFF\x85\r\n", 5),
                   {std::string("\0\xFF\x85", 3)}},
        ReaderCase{"long_line_keeps_leading_columns",
                   kLong + "\r\nb",
                   {kLong.substr(0, PrintFileReader::kKeptColumns), "b"}},
        // Without any carriage return the file is a Linux text file.
        ReaderCase{"lf_lines", "a\nbc\n\nd", {"a", "bc", "", "d"}},
        ReaderCase{"lf_last_line_ended", "abc\n", {"abc"}},
        // One carriage return anywhere keeps the Windows reading.
        ReaderCase{"mixed_line_ends", "a\nb\r\nc\nd", {"a\nb", "c\nd"}},
        // UTF-8 with Greek letters: Windows-1253 before the columns count.
        ReaderCase{"utf8_crlf", "ΓΑΛΑ 1,20\r\nψωμί\r\n", {"\xC3\xC1\xCB\xC1 1,20", "\xF8\xF9\xEC\xDF"}},
        ReaderCase{"utf8_lf", "ΓΑΛΑ 1,20\nψωμί\n", {"\xC3\xC1\xCB\xC1 1,20", "\xF8\xF9\xEC\xDF"}},
        ReaderCase{"utf8_long_line_keeps_leading_characters",
                   Repeat("α", 300) + "\nb",
                   {std::string(PrintFileReader::kKeptColumns, '\xE1'), "b"}},
        // Valid UTF-8 without a Greek letter is not taken for UTF-8.
        ReaderCase{"utf8_without_greek_stays", "caf\xC3\xA9\r\n", {"caf\xC3\xA9"}},
        // Windows-1253 Greek is not valid UTF-8.
        ReaderCase{"cp1253_greek", "\xC3\xC1\xCB\xC1\n", {"\xC3\xC1\xCB\xC1"}}),
    [](const auto& row) { return std::string(row.param.name); });

struct FormatCase {
  const char* name;
  std::string bytes;
  PrintEncoding choice;
  PrintFileFormat format;
};

class Format : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Format, IsFoundFromTheBytes) {
  PrintFormatScanner whole;
  whole.Feed(GetParam().bytes.data(), GetParam().bytes.size());
  EXPECT_EQ(whole.Result(GetParam().choice), GetParam().format);
  PrintFormatScanner bytewise;  // sequences cut across pieces
  for (char ch : GetParam().bytes) bytewise.Feed(&ch, 1);
  EXPECT_EQ(bytewise.Result(GetParam().choice), GetParam().format);
}

constexpr PrintFileFormat kWindows{false, false};
constexpr PrintFileFormat kLinuxCp1253{true, false};
constexpr PrintFileFormat kLinuxUtf8{true, true};
constexpr PrintFileFormat kWindowsUtf8{false, true};

INSTANTIATE_TEST_SUITE_P(
    Table, Format,
    ::testing::Values(
        FormatCase{"empty", "", PrintEncoding::Auto, kLinuxCp1253},
        FormatCase{"crlf_cp1253", "\xC3\xC1\r\n", PrintEncoding::Auto, kWindows},
        FormatCase{"lf_utf8_greek", "ΓΑ\n", PrintEncoding::Auto, kLinuxUtf8},
        FormatCase{"crlf_utf8_greek", "ά\r\n", PrintEncoding::Auto, kWindowsUtf8},
        FormatCase{"utf8_greek_then_invalid", "ΓΑ\xFF\n", PrintEncoding::Auto, kLinuxCp1253},
        FormatCase{"truncated_sequence_at_end", "ΓΑ\xCE", PrintEncoding::Auto, kLinuxCp1253},
        FormatCase{"overlong_form", "ΓΑ\xC0\x80", PrintEncoding::Auto, kLinuxCp1253},
        FormatCase{"surrogate", "ΓΑ\xED\xA0\x80", PrintEncoding::Auto, kLinuxCp1253},
        FormatCase{"greek_extended_is_not_greek", "\xE1\xBC\x80\n", PrintEncoding::Auto, kLinuxCp1253},
        // Capital Ξ and Ο of Windows-1253 followed by a sign of 0x80..0xBF
        // read as UTF-8 Greek: the rare case ERMOLUX_ENCODING is for.
        FormatCase{"cp1253_that_reads_as_utf8", "\xCE\xB7\n", PrintEncoding::Auto, kLinuxUtf8},
        FormatCase{"forced_cp1253", "\xCE\xB7\n", PrintEncoding::Cp1253, kLinuxCp1253},
        FormatCase{"forced_utf8", "abc\r\n", PrintEncoding::Utf8, kWindowsUtf8}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PrintEncoding, ComesFromTheEnvironment) {
  const struct {
    const char* value;
    PrintEncoding expected;
  } rows[] = {{nullptr, PrintEncoding::Auto},    {"auto", PrintEncoding::Auto},
              {"cp1253", PrintEncoding::Cp1253}, {"CP1253", PrintEncoding::Cp1253},
              {"utf-8", PrintEncoding::Utf8},    {"UTF8", PrintEncoding::Utf8},
              {"latin1", PrintEncoding::Auto}};
  for (const auto& row : rows) {
    if (row.value == nullptr)
      ::unsetenv("ERMOLUX_ENCODING");
    else
      ::setenv("ERMOLUX_ENCODING", row.value, 1);
    EXPECT_EQ(EncodingFromEnvironment(), row.expected) << (row.value ? row.value : "unset");
  }
  ::unsetenv("ERMOLUX_ENCODING");
}

TEST(PrintFileReader, CountsCharactersThatWindows1253Lacks) {
  const std::string bytes = "ΓΑΛΑ ж\nψωμί 漢\n";
  PrintFileReader reader(bytes, DetectPrintFileFormat(bytes, PrintEncoding::Auto));
  std::string_view line;
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(line, "\xC3\xC1\xCB\xC1 ?");
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(line, "\xF8\xF9\xEC\xDF ?");
  EXPECT_EQ(reader.Unconvertible(), 2u);
}

// Only the bytes given are read: a view into a larger buffer ends where the
// view ends, whatever follows it.
TEST(PrintFileReader, ReadsOnlyTheBytesGiven) {
  const std::string buffer = " pay  1\r\n pay  2 and what follows the job";
  const std::string_view job = std::string_view(buffer).substr(0, 9);
  PrintFileReader reader(job, DetectPrintFileFormat(job, PrintEncoding::Auto));
  std::string_view line;
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(line, " pay  1");
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_FALSE(reader.ReadLine(line));
}

}  // namespace
}  // namespace ermolux::testing
