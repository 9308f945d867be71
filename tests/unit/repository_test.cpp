#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "repository/repository.hpp"
#include "run/trim.hpp"

namespace corvane {
namespace {

using Paths = std::vector<std::string>;

TEST(WhereCommand, IsQ9WhereAndThePathsUnchanged) {
  const Paths paths = {"//b", "//a b/...", "//q\"x\\"};
  const platform::ClientCommand command = where_command(paths);
  EXPECT_EQ(command.program, "q9");
  EXPECT_EQ(command.arguments, (Paths{"where", "//b", "//a b/...", "//q\"x\\"}));
  // On Windows the paths follow "q9 where " (each after a space of its own).
  EXPECT_EQ(command.command_head, "q9 where ");
  EXPECT_EQ(command.head_arguments, 1u);
}

struct LineCase {
  std::string line;                  // as read, line end included
  std::optional<std::string> field;  // what parse_where_line yields
  std::string walked;                // the field after trim_dir_path with '\\'
};

const std::string long_dir = "C:\\" + std::string(5000, 'x');

const LineCase line_cases[] = {
    {"//d/... //ws/... C:\\src\\...\r\n", "C:\\src\\...", "C:\\src"},
    {"-//d/... //ws/... C:\\src\\...\r\n", std::nullopt, ""},
    {"- a b c\r\n", std::nullopt, ""},
    {" -//d/... //ws/... C:\\src\r\n", "C:\\src", "C:\\src"},
    {"", std::nullopt, ""},
    {"\r\n", std::nullopt, ""},
    {"\n", std::nullopt, ""},
    {"   \r\n", std::nullopt, ""},
    {"one\r\n", std::nullopt, ""},
    {"one two\r\n", std::nullopt, ""},
    {"one two \r\n", std::nullopt, ""},
    {"one two", std::nullopt, ""},
    {"   a  b     C:\\src\\\r\n", "C:\\src\\", "C:\\src"},
    {"a\tb c\r\n", std::nullopt, ""},
    {"a\tb c C:\\src\r\n", "C:\\src", "C:\\src"},
    {"a\tb c d C:\\src\r\n", "d", "d"},
    {"a b C:\\x\ty\r\n", "C:\\x\ty", "C:\\x\ty"},
    {"a b C:\\src\\... extra fields\r\n", "C:\\src\\...", "C:\\src"},
    {"a b C:\\src\\... \r\n", "C:\\src\\...", "C:\\src"},
    {"a b C:\\my dir\\...\r\n", "C:\\my", "C:\\my"},
    {"a b C:\\src\\...\n", "C:\\src\\...", "C:\\src"},
    {"a b C:\\src\\...", "C:\\src\\...", "C:\\src"},
    {"a b C:\\src\\", "C:\\src\\", "C:\\src"},
    // A carriage return that ends no line belongs to the field.
    {"a b C:\\src\r", "C:\\src\r", "C:\\src\r"},
    {"a b C:\\src\r\r\n", "C:\\src\r", "C:\\src\r"},
    {"a b \\\r\n", "\\", "\\"},
    {"a b " + long_dir + "\\...\r\n", long_dir + "\\...", long_dir},
    {std::string(3000, ' ') + "a " + std::string(3000, 'b') + " " + long_dir + "\r\n", long_dir, long_dir},
};

// None of these lines holds a repository path, a client path and a local
// path apart from the third field: each form takes the third field.
TEST(ParseWhereLine, TakesTheThirdFieldOfLinesWithoutTheClientsStructure) {
  for (const bool windows : {true, false}) {
    for (const LineCase& c : line_cases) {
      const std::optional<std::string_view> field = parse_where_line(c.line, windows);
      const std::string shown = (windows ? "windows: " : "posix: ") + c.line.substr(0, 60);
      ASSERT_EQ(field.has_value(), c.field.has_value()) << shown;
      if (!field) continue;
      EXPECT_EQ(*field, *c.field) << shown;
      std::string dir(*field);
      EXPECT_EQ(trim_dir_path(dir, '\\'), c.walked) << shown;
    }
  }
}

struct SpacedLineCase {
  bool windows;                      // the form parse_where_line is asked for
  std::string line;                  // as read, line end included
  std::optional<std::string> local;  // what it yields
};

const SpacedLineCase spaced_line_cases[] = {
    // Spaces in one field, then in each.
    {true, "//depot/my app/... //ws/app/... C:\\ws\\app\\...\r\n", "C:\\ws\\app\\..."},
    {true, "//depot/app/... //ws/my app/... C:\\ws\\app\\...\r\n", "C:\\ws\\app\\..."},
    {true, "//depot/app/... //ws/app/... C:\\Users\\Ann Lee\\ws\\app\\...\r\n", "C:\\Users\\Ann Lee\\ws\\app\\..."},
    {true, "//depot/my app/... //ws/my app/... C:\\Users\\Ann Lee\\ws\\my app\\...\r\n",
     "C:\\Users\\Ann Lee\\ws\\my app\\..."},
    {false, "//depot/my app/... //ws/app/... /home/ann/ws/app/...\n", "/home/ann/ws/app/..."},
    {false, "//depot/app/... //ws/my app/... /home/ann/ws/app/...\n", "/home/ann/ws/app/..."},
    {false, "//depot/app/... //ws/app/... /home/Ann Lee/ws/app/...\n", "/home/Ann Lee/ws/app/..."},
    {false, "//depot/my app/... //ws/my app/... /home/Ann Lee/ws/my app/...\n", "/home/Ann Lee/ws/my app/..."},
    // Several spaces in a row, between fields and inside them: the local
    // path begins after the last space before it and keeps its own.
    {true, "//depot/a  b/...   //ws/a  b/...    D:\\a  b\\...\r\n", "D:\\a  b\\..."},
    {false, "  //depot/a  b/...   //ws/a  b/...    /a  b/...\n", "/a  b/..."},
    // Spaces at the end of the line belong to the local path.
    {true, "//depot/a b/... //ws/a b/... C:\\a b  \r\n", "C:\\a b  "},
    // A tab separates nothing: not before a field, nor before the local path.
    {true, "//depot/a\tb c/... //ws/x\tC:\\y C:\\z w\r\n", "C:\\z w"},
    {false, "//depot/a\tb c/... //ws/x\t/y /z w\n", "/z w"},
    {true, "//depot/a b/...\t//ws/x\tC:\\y\r\n", std::nullopt},
    {true, "//depot/a b/... x\t//ws/y C:\\z w\r\n", "x\t//ws/y"},
    // Exactly three fields: the third, whatever it looks like.
    {true, "//depot/x/... //ws/x/... D:\\x\\...\r\n", "D:\\x\\..."},
    {true, "//depot/x/... //ws/x/... ws\\x\r\n", "ws\\x"},
    {false, "//depot/x/... //ws/x/... //x\n", "//x"},
    // The structure is not there: the third field.
    {true, "depot/a b/... //ws/a b/... C:\\a b\r\n", "//ws/a"},
    {true, "//depot/a b/... ws/a b/... C:\\a b\r\n", "ws/a"},
    {true, "//depot/a b/... //ws/a b/... ws\\a b\r\n", "//ws/a"},
    {true, "C:\\a b //depot/a //ws/a b\r\n", "//depot/a"},
    {true, "//depot/a b/... //ws/a b/... C:/a b\r\n", "//ws/a"},
    {true, "//depot/a b/... //ws/a b/... 1:\\a b\r\n", "//ws/a"},
    // Each form looks for its own local paths only.
    {false, "//depot/a b/... //ws/a b/... C:\\a b\r\n", "//ws/a"},
    {true, "//depot/a b/... //ws/a b/... /home/a b\n", "//ws/a"},
    // Line ends: LF, CR LF; a carriage return that ends no line is kept.
    {true, "//depot/a b/... //ws/a b/... C:\\a b\\...\n", "C:\\a b\\..."},
    {true, "//depot/a b/... //ws/a b/... C:\\a b\\...", "C:\\a b\\..."},
    {true, "//depot/a b/... //ws/a b/... C:\\a b\r", "C:\\a b\r"},
    {true, "//depot/a b/... //ws/a b/... C:\\a b\r\r\n", "C:\\a b\r"},
    {false, "//depot/a b/... //ws/a b/... /a b/...\r\n", "/a b/..."},
    // A share, and a single backslash that begins none.
    {true, "//depot/a b/... //ws/a b/... \\\\server\\share\\a b\\...\r\n", "\\\\server\\share\\a b\\..."},
    {true, "//depot/a b/... //ws/a \\b C:\\a b\r\n", "C:\\a b"},
    {true, "//depot/a b/... //ws/a b/... c:\\a b\r\n", "c:\\a b"},
    // POSIX: two slashes begin no local path, a lone one does.
    {false, "//depot/a b/... //ws/a //b/... /home/x y/...\n", "/home/x y/..."},
    {false, "//depot/a b/... //ws/a b/... //x y\n", "//ws/a"},
    {false, "//depot/a b/... //ws/a b/... /\n", "/"},
    // A local path that holds a field with two slashes, or what looks like
    // another local path, runs on to the end.
    {false, "//depot/a b/... //ws/a b/... /x //y /z\n", "/x //y /z"},
    {true, "//depot/a b/... //ws/a b/... C:\\x D:\\y\r\n", "C:\\x D:\\y"},
    // Message lines stay skipped.
    {true, "-//depot/a b/... //ws/a b/... C:\\a b\r\n", std::nullopt},
    {false, "- //depot/a b/... //ws/a b/... /a b\n", std::nullopt},
};

// Checks each {windows, line, expected field} of `cases` against what
// `parse` yields for the line.
template <typename Case, std::size_t N, typename Parse>
void expect_fields(const Case (&cases)[N], std::optional<std::string> Case::*expected, Parse parse) {
  for (const Case& c : cases) {
    const std::optional<std::string_view> got = parse(c.line, c.windows);
    const std::optional<std::string>& want = c.*expected;
    const std::string shown = (c.windows ? "windows: " : "posix: ") + testing::PrintToString(c.line);
    ASSERT_EQ(got.has_value(), want.has_value()) << shown;
    if (!got) continue;
    EXPECT_EQ(*got, *want) << shown;
  }
}

TEST(ParseWhereLine, FindsTheLocalPathAmongFieldsThatHoldSpaces) {
  expect_fields(spaced_line_cases, &SpacedLineCase::local,
                [](std::string_view line, bool windows) { return parse_where_line(line, windows); });
}

struct RepositoryPathCase {
  bool windows;
  std::string line;
  std::optional<std::string> repository;  // what where_line_repository_path yields
};

const RepositoryPathCase repository_path_cases[] = {
    // Three fields: the first; leading spaces skipped.
    {true, "//depot/x/... //ws/x/... D:\\x\\...\r\n", "//depot/x/..."},
    {false, "  //depot/x/...  //ws/x/... /x/...\n", "//depot/x/..."},
    // Spaces in the repository path: all before the client path.
    {true, "//depot/my app/... //ws/app/... C:\\ws\\app\\...\r\n", "//depot/my app/..."},
    {false, "//depot/a  b/...   //ws/a  b/...    /a  b/...\n", "//depot/a  b/..."},
    // Not of that form: the first field.
    {true, "depot/a b/... //ws/a b/... C:\\a b\r\n", "depot/a"},
    // No local directory, no repository path.
    {true, "-//depot/a/... //ws/a/... C:\\a\r\n", std::nullopt},
    {true, "//depot/a/... //ws/a/...\r\n", std::nullopt},
    {false, "\n", std::nullopt},
};

TEST(ParseWhereLine, TheRepositoryPathIsWhatComesBeforeTheClientPath) {
  expect_fields(repository_path_cases, &RepositoryPathCase::repository,
                [](std::string_view line, bool windows) { return where_line_repository_path(line, windows); });
}

struct SearchCase {
  const char* own_dir;
  const char* path;
  bool windows;
  std::vector<std::string> dirs;
};

const SearchCase search_cases[] = {
    {"/opt/corvane/bin", "/usr/local/bin:/usr/bin", false, {"/opt/corvane/bin", "/usr/local/bin", "/usr/bin"}},
    {"", "/usr/bin", false, {"/usr/bin"}},
    {"/own", "", false, {"/own"}},
    {"/own", "::.:/bin:./tools:bin:../x:/usr/bin/:", false, {"/own", "/bin", "/usr/bin/"}},
    {"/own", "/a;b:\"/q\"", false, {"/own", "/a;b"}},
    {"C:\\Tools", "C:\\Windows\\system32;C:\\Windows", true, {"C:\\Tools", "C:\\Windows\\system32", "C:\\Windows"}},
    {"C:\\Tools", ";;.;.\\bin;bin;C:bin;\\rooted;D:/q9;\\\\server\\share\\bin;//host/x;\"C:\\Program Files\\Q\";",
     true,
     {"C:\\Tools", "D:/q9", "\\\\server\\share\\bin", "//host/x", "C:\\Program Files\\Q"}},
    {"", "\"\";z:\\", true, {"z:\\"}},
    // Double quotes go, wherever they are; a ";" between them belongs to
    // the element, up to the end of the list when no quote closes it.
    {"", "\"C:\\a;b\";C:\\x;\"D:\\\";C:\\\"q;r\"\\s;\"\";\".\";\"\\\\h\\a;\";;z:\\",
     true,
     {"C:\\a;b", "C:\\x", "D:\\", "C:\\q;r\\s", "\\\\h\\a;", "z:\\"}},
    {"", "C:\\x;\"C:\\a;C:\\b;\"C:\\c", true, {"C:\\x", "C:\\a;C:\\b;C:\\c"}},
    {"", "\"C:\\a;b", true, {"C:\\a;b"}},
    {"", "\";C:\\x", true, {}},
    {"/own", "/a\"b:c\"d:\"/e:/f\"", false, {"/own", "/a\"b", "/f\""}},
    {"D:\\", "/usr/bin", true, {"D:\\"}},
};

TEST(ClientSearchDirs, NeverTheCurrentDirectory) {
  for (const SearchCase& c : search_cases)
    EXPECT_EQ(platform::client_search_dirs(c.own_dir, c.path, c.windows), c.dirs) << c.path;
}

#ifndef _WIN32

// The platform layer's pipe, with a shell standing in for the client.
platform::ClientCommand shell(const std::string& script) {
  return platform::ClientCommand{"sh", {"-c", script}, ""};
}

std::vector<std::string> read_all(platform::ClientOutput& client) {
  std::vector<std::string> lines;
  std::string line;
  while (client.read_line(line)) lines.push_back(line);
  return lines;
}

struct OutputCase {
  const char* script;
  std::vector<std::string> lines;
};

constexpr std::size_t max_line = platform::max_client_line;
const std::string longest(max_line, 'x');

// A shell command that prints `n` x's.
std::string xs(std::size_t n) { return "head -c " + std::to_string(n) + " /dev/zero | tr '\\0' x"; }

const OutputCase output_cases[] = {
    {"printf 'a\\nbb\\r\\n\\n\\r\\nlast'", {"a\n", "bb\r\n", "\n", "\r\n", "last"}},
    {"printf 'one\\n'; printf 'two' ; sleep 0; printf ' halves\\n'", {"one\n", "two halves\n"}},
    {"true", {}},
    {"echo kept; echo not in the pipe >&2", {"kept\n"}},
};

TEST(ClientOutputPosix, ReadsWholeLinesWithTheirLineEnds) {
  for (const OutputCase& c : output_cases) {
    platform::ClientOutput client;
    ASSERT_TRUE(client.start(shell(c.script)).ok()) << c.script;
    std::vector<std::string> lines;
    std::string line;
    while (client.read_line(line)) {
      lines.push_back(line);
      EXPECT_FALSE(client.line_cut()) << c.script;
    }
    EXPECT_EQ(lines, c.lines) << c.script;
    EXPECT_TRUE(client.read_status().ok()) << c.script;
    platform::ClientExit exit;
    ASSERT_TRUE(client.wait(exit).ok());
    EXPECT_EQ(exit.code, 0u) << c.script;
    EXPECT_EQ(exit.signal, 0) << c.script;
  }
}

struct LongLineCase {
  std::string script;
  std::vector<std::pair<std::string, bool>> lines;  // each line, and whether it was cut
};

const LongLineCase long_line_cases[] = {
    {xs(max_line) + "; printf '\\ny\\n'", {{longest + "\n", false}, {"y\n", false}}},
    {xs(max_line - 1) + "; printf '\\r\\ny\\n'", {{longest.substr(1) + "\r\n", false}, {"y\n", false}}},
    {xs(max_line + 1) + "; printf '\\ny\\n'", {{longest, true}, {"y\n", false}}},
    {xs(max_line) + "; printf '\\r\\ny\\n'", {{longest, true}, {"y\n", false}}},
    {xs(1 << 20) + "; printf '\\nnext\\n'", {{longest, true}, {"next\n", false}}},
    {"printf 'a\\n'; " + xs(3 * max_line) + "; echo; " + xs(max_line + 7) + "; printf '\\n\\nb'",
     {{"a\n", false}, {longest, true}, {longest, true}, {"\n", false}, {"b", false}}},
    // Without a line feed at the end of the output.
    {xs(max_line), {{longest, false}}},
    {xs(max_line + 1), {{longest, true}}},
    {xs(1 << 20), {{longest, true}}},
};

TEST(ClientOutputPosix, ALineTooLongIsCutAndTheRestOfItDropped) {
  for (const LongLineCase& c : long_line_cases) {
    platform::ClientOutput client;
    ASSERT_TRUE(client.start(shell(c.script)).ok()) << c.script;
    std::vector<std::pair<std::string, bool>> lines;
    std::string line;
    while (client.read_line(line)) {
      lines.emplace_back(line, client.line_cut());
      // What a line takes stays bounded, however long the line.
      EXPECT_LE(line.capacity(), 2 * (max_line + 1)) << c.script;
    }
    EXPECT_TRUE(client.read_status().ok()) << c.script;
    ASSERT_EQ(lines.size(), c.lines.size()) << c.script;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].second, c.lines[i].second) << c.script << ", line " << i;
      EXPECT_TRUE(lines[i].first == c.lines[i].first)
          << c.script << ", line " << i << ": " << lines[i].first.size() << " bytes, "
          << testing::PrintToString(lines[i].first.substr(0, 20)) << "...";
    }
    platform::ClientExit exit;
    ASSERT_TRUE(client.wait(exit).ok());
    EXPECT_EQ(exit.code, 0u) << c.script;
  }
}

TEST(ClientOutputPosix, TellsHowTheClientEnded) {
  struct {
    const char* script;
    std::uint32_t code;
    int signal;
  } const cases[] = {{"exit 7", 7, 0}, {"echo x; exit 255", 255, 0}, {"kill -TERM $$", 0, 15}};
  for (const auto& c : cases) {
    platform::ClientOutput client;
    ASSERT_TRUE(client.start(shell(c.script)).ok());
    read_all(client);
    platform::ClientExit exit;
    ASSERT_TRUE(client.wait(exit).ok());
    EXPECT_EQ(exit.code, c.code) << c.script;
    EXPECT_EQ(exit.signal, c.signal) << c.script;
  }
}

TEST(ClientOutputPosix, AProgramThatIsNowhereIsNotStarted) {
  platform::ClientOutput client;
  const Status s = client.start(platform::ClientCommand{"corvane-test-no-such-program", {}, ""});
  EXPECT_EQ(s.code, Errc::not_found);
  std::string line;
  EXPECT_FALSE(client.read_line(line));
}

TEST(ClientOutputPosix, TheClientHoldsNoOtherEndOfItsPipe) {
  // From inside the client: every descriptor other than its standard output
  // that names the same pipe. A copy of either end would keep the pipe open.
  const char* script =
      "out=$(readlink /proc/$$/fd/1); for f in /proc/$$/fd/*; do n=${f##*/}; "
      "[ \"$n\" != 1 ] && [ \"$(readlink $f)\" = \"$out\" ] && echo $n; done; [ -n \"$out\" ]";
  platform::ClientOutput client;
  ASSERT_TRUE(client.start(shell(script)).ok());
  std::vector<std::string> copies = read_all(client);
  platform::ClientExit exit;
  ASSERT_TRUE(client.wait(exit).ok());
  if (exit.code != 0) GTEST_SKIP() << "no /proc here";
  EXPECT_EQ(copies, std::vector<std::string>{});
}

#endif

}  // namespace
}  // namespace corvane
