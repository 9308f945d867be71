// The one program runner of the suites: runs the built corvane (natively,
// or corvane.exe under Wine) on temporary trees, as a child process
// (testing::Child), for the end-to-end, platform-run and reliability suites,
// whose main is here too.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child.hpp"
#include "support.hpp"
#include "tree.hpp"

namespace corvane::e2e {

namespace fs = std::filesystem;

// A run's status and both outputs.
using Result = testing::RunResult;

// The binary under test and how to run it, from the suite's command line.
struct Target {
  std::string binary;
  std::string wine;             // empty for the native build
  std::string profile_reader;   // Windows only: reads files with the platform's reader
  std::string fake_q9;          // the fake version-control client built for this platform
  std::string jobs;             // when set, every run is given "-j<jobs>" first
  bool windows() const { return !wine.empty(); }
  char sep() const { return windows() ? '\\' : '/'; }
};

const Target& target();

// Environment variables set for a child, over the test's own environment.
using Env = std::map<std::string, std::string>;

// Runs `argv` (argv[0] found on PATH) in `cwd` with standard input from
// /dev/null and `env` added to the environment, and returns its status and
// both outputs (see testing::Child).
Result run_process(const std::vector<std::string>& argv, const fs::path& cwd, const Env& env = {});

using testing::Lines;
using testing::operator+;
using testing::join;
using testing::printable;
using testing::section;
using testing::new_binding_file;
using testing::created;
using testing::name_order;
using testing::kPort;
using testing::kUser;
using testing::kClient;
using testing::kAux;

// The lines of a run's output, without their line ends (LF, or CR LF on
// Windows).
inline Lines lines_of(const std::string& text) { return testing::lines_of(text, target().windows()); }

inline constexpr const char* kUsage =
    "Usage: corvane <port> <user> <client> [directory ...]\n"
    "\tport = Q9PORT\n"
    "\tuser = Q9USER\n"
    "\tclient = Q9CLIENT\n"
    "\tThis utility generates MSSCCPRJ.SCC files suitable for Visual Studio.\n"
    "\tUnless a list of directories is passed in on the commandline, the utility\n"
    "\tsearches for project files rooted in the current directory.\n";
inline constexpr std::string_view kHeader = testing::kBindingHeader;

// What a dry run prints for the progress lines of a run: each as what
// would be done ("Would create new binding file: ...").
inline std::string would(std::string text) {
  const std::pair<std::string_view, std::string_view> wordings[] = {
      {"Creating new binding file: ", "Would create new binding file: "},
      {"Updating binding file: ", "Would update binding file: "},
      {"Writing binding for: ", "Would write binding for: "},
      {"Removing binding for: ", "Would remove binding for: "},
      {"Removing binding file: ", "Would remove binding file: "},
  };
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, end - at);
    for (const auto& [run, dry] : wordings)
      if (line.starts_with(run)) line = std::string(dry) + line.substr(run.size());
    out += line;
    at = end;
  }
  return out;
}

// The read-only failure's reason, as corvane words it.
inline constexpr const char* kReadOnly =
    "read-only: open it for edit in Tandrell, or make it writable (clear its read-only attribute), then run corvane again";

// A scenario on a tree of its own (testing::TreeTest), run by the program
// under test.
class E2E : public testing::TreeTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Text as the platform under test prints it: '/' becomes the platform's
  // separator and each "\n" the platform's line end.
  std::string native(const std::string& text) const;
  // A path argument in the platform's form.
  std::string arg(const std::string& rel) const;
  // An absolute path of this machine as the program under test names it.
  std::string host_path(const fs::path& p) const;

  // What a run of corvane in `cwd` (relative to the tree) with `args` as
  // given starts (under Wine for corvane.exe, "-j<jobs>" first when the
  // suite says so): standard input /dev/null, both outputs into pipes,
  // env_ over the environment. For a test that changes the child's limits,
  // user or streams and starts it itself.
  testing::ChildSpec spec(const std::vector<std::string>& args, const std::string& cwd = "") const;
  // Runs it, the summary taken out of its standard output (Result::summary).
  Result run(const std::vector<std::string>& args, const std::string& cwd = "");
  // The same with the three standard connection values first.
  Result bind(const std::vector<std::string>& dirs = {}, const std::string& cwd = "");

  // A copy of the binary under test in the directory `dir`, which every user
  // may run; returns its path.
  fs::path copy_binary_to(const fs::path& dir) const;


  // Under Windows: every binding file in the tree is read back with the
  // platform's own reader, which must see what corvane's reader sees.
  void check_with_platform_reader();

  Env env_;  // added to the environment of every run
};

}  // namespace corvane::e2e
