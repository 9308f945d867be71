// Runs the built corvane (natively, or corvane.exe under Wine) on temporary
// trees and checks what it prints and what it leaves on disk.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support.hpp"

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

// Runs `argv` (found on PATH) in `cwd` with standard input from /dev/null
// and `env` added to the environment, and returns its status and both
// outputs.
Result run_process(const std::vector<std::string>& argv, const fs::path& cwd, const Env& env = {});

using Lines = std::vector<std::string>;

// The lines, each ended by "\n" (native() turns that into the platform's).
inline std::string join(const Lines& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// The lines of a run's output, without their line ends (LF, or CR LF on
// Windows).
Lines lines_of(const std::string& text);

// The standard binding values that most scenarios use.
// `s` as corvane prints it: each control character as "?".
inline std::string printable(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return s;
}

inline constexpr const char* kPort = "1666";
inline constexpr const char* kUser = "ann";
inline constexpr const char* kClient = "ws";
inline constexpr const char* kAux = "\"Q9SCC#1666##ann##ws\"";
inline constexpr const char* kUsage =
    "Usage: corvane <port> <user> <client> [directory ...]\n"
    "\tport = Q9PORT\n"
    "\tuser = Q9USER\n"
    "\tclient = Q9CLIENT\n"
    "\tThis utility generates MSSCCPRJ.SCC files suitable for Visual Studio.\n"
    "\tUnless a list of directories is passed in on the commandline, the utility\n"
    "\tsearches for project files rooted in the current directory.\n";
inline constexpr std::string_view kHeader = testing::kBindingHeader;

// A binding section as corvane writes it.
std::string section(const std::string& name, const std::string& aux = kAux);

// The bytes of a binding file that corvane created for `names`.
std::string new_binding_file(const std::vector<std::string>& names);

class E2E : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Paths relative to the test's tree, written with '/'.
  fs::path at(const std::string& rel) const;
  void make_dir(const std::string& rel);
  void write(const std::string& rel, const std::string& bytes = "");
  std::string read(const std::string& rel) const;
  bool exists(const std::string& rel) const;

  // Text as the platform under test prints it: '/' becomes the platform's
  // separator and each "\n" the platform's line end.
  std::string native(const std::string& text) const;
  // A path argument in the platform's form.
  std::string arg(const std::string& rel) const;
  // An absolute path of this machine as the program under test names it.
  std::string host_path(const fs::path& p) const;

  // Runs corvane in `cwd` (relative to the tree) with `args` as given.
  Result run(const std::vector<std::string>& args, const std::string& cwd = "");
  // The same with the three standard connection values first.
  Result bind(const std::vector<std::string>& dirs = {}, const std::string& cwd = "");

  // A copy of the binary under test in the directory `dir`, which every user
  // may run; returns its path.
  fs::path copy_binary_to(const fs::path& dir) const;

  // `names` (entries of directory `rel`) in the order the platform lists them.
  std::vector<std::string> listing_order(const std::string& rel, std::vector<std::string> names) const;

  // Every regular file below the tree with its bytes and modification time.
  struct Snapshot {
    std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
  };
  Snapshot snapshot() const;

  // Under Windows: every binding file in the tree is read back with the
  // platform's own reader, which must see what corvane's reader sees.
  void check_with_platform_reader();

  fs::path root_;  // the test's own directory; the tree is root_/"tree"
  fs::path tree_;
  Env env_;        // added to the environment of every run

 private:
  std::optional<testing::ScratchDir> scratch_;  // root_, kept when the test failed
};

}  // namespace corvane::e2e
