// What the native test suites share: scratch directories, whole-file reads
// and writes, the temporary files that a run leaves, corvane run in this
// process, and running a program as an unprivileged user.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"

namespace corvane::testing {

namespace fs = std::filesystem;

// The first line of every binding file that corvane creates, with the blank
// line after it.
inline constexpr std::string_view kBindingHeader = "SCC = This is a source code control file\r\n\r\n";

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes, unless keep() was called (a
// failing test keeps its tree for a look).
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view label);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }
  void keep() { keep_ = true; }

 private:
  fs::path path_;
  bool keep_ = false;
};

// The file's bytes; empty when it cannot be read.
std::string read_file(const fs::path& p);

// The file's bytes, or nothing when there is no such file.
std::optional<std::string> read_file_if_there(const fs::path& p);

// Writes `bytes` to `p` (replacing it), making the directories above it.
void write_file(const fs::path& p, std::string_view bytes = {});

// Every entry below `root` (at any depth) whose name begins as corvane's
// temporary files do ("MSSCC~"), of their exact form or not, sorted.
std::vector<fs::path> temp_files_below(const fs::path& root);

// A name of the temporary form that no run holds: a later run takes a file
// of that name for one that a killed run left behind.
inline std::string stale_temp_name() { return "MSSCC~0STALE"; }

// Everything written to `f` so far.
std::string read_stream(std::FILE* f);

// What corvane printed and the status it returned.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
  long max_rss_kib = 0;  // a child process's peak resident memory, when it was one
};

// corvane's run with `args` (after the program name) in this process,
// through `fs`, its output caught.
RunResult run_in_process(const std::vector<std::string>& args,
                         const platform::FileSystem& fs = platform::FileSystem());

// Whether this process can start programs as another, unprivileged user
// (it is root, and /usr/bin/setpriv is there). When not, `why` says so.
bool can_run_unprivileged(std::string& why);

// The user and group id that unprivileged runs get (nobody, nogroup).
inline constexpr unsigned kUnprivilegedId = 65534;

// `argv` preceded by what runs it as that user, with no supplementary
// groups.
std::vector<std::string> unprivileged(const std::vector<std::string>& argv);

}  // namespace corvane::testing
