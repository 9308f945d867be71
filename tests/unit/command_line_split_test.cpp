// The Windows command line split as the C runtime splits it
// (platform/command_line.hpp), on bytes: the same code splits the wide line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line.hpp"

namespace corvane {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLineSplit, QuotesBackslashesAndBlanksAsTheCRuntimeReadsThem) {
  struct Case {
    const char* line;
    Args args;  // after the program's name
  };
  const Case cases[] = {
      {"p", {}},
      {"p   ", {}},
      {"p a b", {"a", "b"}},
      {"p \t a\tb \t", {"a", "b"}},
      {"p \"a b c\" d e", {"a b c", "d", "e"}},
      {"p \"ab\\\"c\" \"\\\\\" d", {"ab\"c", "\\", "d"}},
      {"p a\\\\\\b d\"e f\"g h", {"a\\\\\\b", "de fg", "h"}},
      {"p a\\\\\\\"b c d", {"a\\\"b", "c", "d"}},
      {"p a\\\\\\\\\"b c\" d e", {"a\\\\b c", "d", "e"}},
      // Two double quotes inside a quoted part: one, and the part goes on.
      {"p \"a\"\"b c\" d", {"a\"b c", "d"}},
      {"p a\"b\"\" c d", {"ab\" c d"}},
      // An empty argument, and one that a batch file's "%~dp0" gives: its
      // last backslash and the quote are a quote of the argument.
      {"p \"\" x", {"", "x"}},
      {"p \"C:\\ws\\\" 1666", {"C:\\ws\" 1666"}},
      {"p C:\\ws\\ 1666", {"C:\\ws\\", "1666"}},
      {"p \"unclosed part", {"unclosed part"}},
      {"p trailing\\\\", {"trailing\\\\"}},
  };
  for (const Case& c : cases) {
    Args got = platform::split_command_line(std::string_view(c.line));
    ASSERT_FALSE(got.empty()) << c.line;
    EXPECT_EQ(got.front(), "p") << c.line;
    got.erase(got.begin());
    EXPECT_EQ(got, c.args) << c.line;
  }
}

TEST(CommandLineSplit, TheProgramsNameKeepsItsBackslashesAndLosesItsQuotes) {
  EXPECT_EQ(platform::split_command_line(std::string_view("\"C:\\Program Files\\c.exe\" a")),
            (Args{"C:\\Program Files\\c.exe", "a"}));
  EXPECT_EQ(platform::split_command_line(std::string_view("C:\\bin\\c.exe\\\"x y\" a")),
            (Args{"C:\\bin\\c.exe\\x y", "a"}));
  EXPECT_EQ(platform::split_command_line(std::string_view("")), (Args{""}));
}

}  // namespace
}  // namespace corvane
