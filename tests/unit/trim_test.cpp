/*
 * Runs trim_dir_path and walk_root_of over tables of paths and compares what they leave in the
 * string. Both return a reference to the string they were given, so the checks look at the
 * caller's variable and at the address of the result. The tables are written with backslashes, and
 * with_separator turns them into the slash form, so one row serves both separators. One test
 * chains the two functions, trimming first.
 */
#include <gtest/gtest.h>

#include <string>

#include "run/trim.hpp"

namespace corvane {
namespace {

// The rows take off at most one line ending, which must be the full \r\n pair, and then one
// closing separator, alone or with three dots. So "C:\src\...\r\n" becomes "C:\src", while
// "C:\src\...\" keeps its dots. Nothing is removed where that would leave an empty string.
struct TrimCase {
  const char* before;  // written with '\\' for the separator
  const char* after;
};

// Each case runs once with '\\' and once with '/' as the separator; the
// other character is then an ordinary one.
const TrimCase trim_cases[] = {
    {"C:\\src\\", "C:\\src"},
    {"C:\\", "C:"},
    {"\\", "\\"},
    {"\\\\", "\\"},
    {"C:\\src\\\\", "C:\\src\\"},
    {"C:\\src\\...", "C:\\src"},
    {"a\\...", "a"},
    {"\\...", "\\..."},
    {"C:\\src\\\\...", "C:\\src\\"},
    {"C:\\src\\...\\", "C:\\src\\..."},
    {"C:\\src\\...\r\n", "C:\\src"},
    {"C:\\src\\\r\n", "C:\\src"},
    {"x\r\n", "x"},
    {"\r\n", "\r\n"},
    {"C:\\src\n", "C:\\src\n"},
    {"C:\\src\r", "C:\\src\r"},
    {"C:\\src\\...\n", "C:\\src\\...\n"},
    {"C:\\src\r\n\r\n", "C:\\src\r\n"},
    {"", ""},
};

std::string with_separator(const char* text, char sep) {
  std::string s = text;
  for (char& c : s)
    if (c == '\\') c = sep;
  return s;
}

class TrimDirPath : public ::testing::TestWithParam<char> {};

TEST_P(TrimDirPath, FollowsTheTable) {
  const char sep = GetParam();
  for (const TrimCase& c : trim_cases) {
    std::string path = with_separator(c.before, sep);
    std::string& result = trim_dir_path(path, sep);
    EXPECT_EQ(&result, &path);
    EXPECT_EQ(path, with_separator(c.after, sep)) << "before: " << testing::PrintToString(c.before);
  }
}

TEST_P(TrimDirPath, TheOtherSeparatorIsAnOrdinaryCharacter) {
  const char sep = GetParam();
  const char other = sep == '\\' ? '/' : '\\';
  std::string path = std::string("src") + other;
  trim_dir_path(path, sep);
  EXPECT_EQ(path, std::string("src") + other);
  path = std::string("src") + other + "...";
  trim_dir_path(path, sep);
  EXPECT_EQ(path, std::string("src") + other + "...");
}

struct RootCase {
  const char* trimmed;  // a path as trim_dir_path leaves it
  const char* walked;   // what walk_root_of makes of it with '\\'
};

// Only one ASCII letter with a colon and nothing after it gains the separator. The characters @,
// [, ` and { stand right beside the two letter ranges, so a range check off by one shows here.
const RootCase root_cases[] = {
    {"C:", "C:\\"},
    {"z:", "z:\\"},
    {"C:\\", "C:\\"},
    {"C:\\src", "C:\\src"},
    {"C:src", "C:src"},
    {"C:.", "C:."},
    {"1:", "1:"},
    {"@:", "@:"},
    {"[:", "[:"},
    {"`:", "`:"},
    {"{:", "{:"},
    {"\xc4:", "\xc4:"},
    {"CC:", "CC:"},
    {":", ":"},
    {"::", "::"},
    {"C", "C"},
    {"C;", "C;"},
    {"\\", "\\"},
    {"\\\\", "\\\\"},
    {".", "."},
    {"", ""},
};

TEST(WalkRootOf, ABareDriveBecomesItsRootInTheWindowsForm) {
  for (const RootCase& c : root_cases) {
    std::string path = c.trimmed;
    std::string& result = walk_root_of(path, '\\');
    EXPECT_EQ(&result, &path);
    EXPECT_EQ(path, c.walked) << testing::PrintToString(c.trimmed);
  }
}

TEST(WalkRootOf, EveryPathStaysWithTheSlash) {
  for (const RootCase& c : root_cases) {
    std::string path = with_separator(c.trimmed, '/');
    walk_root_of(path, '/');
    EXPECT_EQ(path, with_separator(c.trimmed, '/')) << testing::PrintToString(c.trimmed);
  }
}

// What a directory argument or a local directory that names a drive's root
// comes to.
TEST(WalkRootOf, ADriveRootAsGivenStaysTheRoot) {
  // Trimming turns each of these into "C:", which on its own means the drive's current directory
  // and not its root.
  for (const char* given : {"C:\\", "C:\\...", "C:", "C:\\\r\n", "C:\\...\r\n"}) {
    std::string path = given;
    EXPECT_EQ(walk_root_of(trim_dir_path(path, '\\'), '\\'), "C:\\") << testing::PrintToString(given);
  }
}

INSTANTIATE_TEST_SUITE_P(Separators, TrimDirPath, ::testing::Values('\\', '/'),
                         [](const auto& info) { return info.param == '/' ? "slash" : "backslash"; });

}  // namespace
}  // namespace corvane
