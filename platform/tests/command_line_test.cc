// Command-line splitting by the Windows rules, and quoting that survives the split.
#include "marrow/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

TEST(CommandLineSplit, Table) {
  struct Case {
    const char* line;
    Args args;
  };
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a b  c", {"a", "b", "c"}},
      {"\ta\tb\t", {"a", "b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"\"C:\\a b\\\" c", {"C:\\a b\" c"}},       // \" inside quotes is a literal quote
      {"\"C:\\a b\\\\\" c", {"C:\\a b\\", "c"}},  // \\" : one backslash, quote closes
      {"a\\\\\\\"b", {"a\\\"b"}},                 // 3 backslashes + quote: \ and "
      {"a\\\\\"b c\"", {"a\\b c"}},               // 2 backslashes + quote: \ and a toggle
      {"a\\b\\\\c", {"a\\b\\\\c"}},               // backslashes not before a quote are literal
      {"C:\\Program Files\\x", {"C:\\Program", "Files\\x"}},
      {"\"\"", {""}},  // empty quotes: an empty argument
      {"a \"\" b", {"a", "", "b"}},
      {"a \"\"", {"a", ""}},
      {"\"a\"b\" c\"", {"ab c"}},       // quotes open and close inside one argument
      {"\"a\"\"b\"", {"a\"b"}},         // "" inside quotes: a literal quote
      {"\"a\"\"b c\"", {"a\"b", "c"}},  // ...which also ends the quoted part
      {"\"\"\"a\"", {"\"a"}},
      {"\"unterminated arg", {"unterminated arg"}},
      {"tab\"\t\"inside", {"tab\tinside"}},
      {"new\nline", {"new\nline"}},  // only space and tab separate
      {"caf\xC3\xA9 \xE4\xB8\xAD", {"caf\xC3\xA9", "\xE4\xB8\xAD"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BASCommandLine::Split(c.line), c.args) << "line: [" << c.line << "]";
  }
}

TEST(CommandLineQuote, QuotesOnlyWhenNeededAndRoundTrips) {
  struct Case {
    std::string argument;
    std::string quoted;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"C:\\dir\\file", "C:\\dir\\file"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"quote\"only", "\"quote\\\"only\""},
      {"C:\\a b\\", "\"C:\\a b\\\\\""},  // trailing backslash doubled before the quote
      {"x\\\"y", "\"x\\\\\\\"y\""},      // backslash before a quote: doubled, plus one
      {"ends with \\\\", "\"ends with \\\\\\\\\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BASCommandLine::Quote(c.argument), c.quoted) << c.argument;
    EXPECT_EQ(BASCommandLine::Split(BASCommandLine::Quote(c.argument)), Args{c.argument})
        << c.argument;
  }
}

TEST(CommandLineJoin, RoundTripsThroughSplit) {
  const std::vector<Args> lists = {
      {},
      {"pull", "/sdcard/WhatsApp/Databases/msgstore.db.crypt15", "C:\\out dir\\"},
      {"", "", "x"},
      {"\"", "\\", "\\\\\"", " ", "\t", "a\"b\\\"c"},
      {"--key", "0123456789abcdef", "--out", "/tmp/a b/c.db"},
  };
  for (const Args& args : lists) {
    const std::string line = BASCommandLine::Join(args);
    EXPECT_EQ(BASCommandLine::Split(line), args) << "line: [" << line << "]";
  }
}

}  // namespace
