// What the test suites share, on nothing but the platform layer: scratch
// directories, whole-file reads and writes, file times set back, the
// temporary files that a run leaves, the lines of an output, the binding
// files that corvane writes, and whether programs can run as an
// unprivileged user. The child-process starter is in child.hpp, the tree
// fixture in tree.hpp, the hooks in hooks.hpp; corvane run in this process
// (in_process.hpp) and the recording events object (events.hpp) sit above,
// on the core.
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

using Lines = std::vector<std::string>;

// `a` followed by `b`.
Lines operator+(Lines a, const Lines& b);

// The lines of `text`, without their line ends: LF, or CR LF when `crlf`
// (a CR elsewhere stays in the line). A last line without an end counts.
Lines lines_of(std::string_view text, bool crlf = false);

// The lines, each ended by "\n".
std::string join(const Lines& lines);

// `s` as corvane prints it: each control character as "?".
std::string printable(std::string s);

// The first line of every binding file that corvane creates, with the blank
// line after it.
inline constexpr std::string_view kBindingHeader = "SCC = This is a source code control file\r\n\r\n";

// The connection values that most scenarios bind with, and the
// SCC_Aux_Path value that they give.
inline constexpr const char* kPort = "1666";
inline constexpr const char* kUser = "ann";
inline constexpr const char* kClient = "ws";
inline constexpr const char* kAux = "\"Q9SCC#1666##ann##ws\"";

// The SCC_Aux_Path value of a binding with these connection values.
std::string aux_value(std::string_view port, std::string_view user, std::string_view client);

// A binding section as corvane writes it, for the project file `name`.
std::string section(std::string_view name, std::string_view aux = kAux,
                    std::string_view project = "Tandrell Project");

// The bytes of a binding file that corvane created for `names`, in order.
std::string new_binding_file(const Lines& names, std::string_view aux = kAux);

// The progress lines of a directory whose binding file is created for
// `names`, with `rel` the directory below the walked root ("" for the
// root), written with '/'.
Lines created(std::string_view rel, const Lines& names);

// Sets the modification time of `root` and of everything below it a year
// back, so that a later write shows in the times without waiting for the
// clock. Entries that cannot be reached are left as they are.
void age(const fs::path& root);

// `names`, entries of one directory, in the order that corvane takes them
// in whatever the file system's listing order: as NTFS lists them, by
// their upper-cased form, ties by their bytes (ASCII letters folded here:
// enough for the suites' names).
Lines name_order(Lines names);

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
// temporary files do ("MSSCC~", or "MSSCC-" before one is locked), of their
// exact form or not, sorted.
std::vector<fs::path> temp_files_below(const fs::path& root);

// A name of the temporary form that no run holds: a later run takes a file
// of that name for one that a killed run left behind.
inline std::string stale_temp_name() { return "MSSCC~0STALE"; }

// Everything written to `f` so far.
std::string read_stream(std::FILE* f);

// What corvane printed and the status it returned.
struct RunResult {
  int status = -1;       // the exit status, or 128 + the signal that ended the process
  int signal = 0;        // the signal that ended a child process; 0 when it exited
  std::string out;
  std::string err;
  // The end-to-end harness's runs: the account at the end of standard
  // output (its "Summary: " line and a "Not bound: " line after it), taken
  // out of `out`, which then holds the progress lines alone.
  std::string summary;
  long max_rss_kib = 0;  // a child process's peak resident memory, when it was one
};

// Whether this process can start programs as another, unprivileged user
// (it is root; see ChildSpec::unprivileged). When not, `why` says so.
bool can_run_unprivileged(std::string& why);

// The user and group id that unprivileged runs get (nobody, nogroup).
inline constexpr unsigned kUnprivilegedId = 65534;

}  // namespace corvane::testing
