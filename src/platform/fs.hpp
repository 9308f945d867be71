// File-system operations at the level of the tasks that corvane performs:
// list a directory, read a file whole, replace a file atomically.
// One implementation per operating system, chosen by the build.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fault.hpp"
#include "platform/status.hpp"

namespace corvane::platform {

#ifdef _WIN32
inline constexpr char path_separator = '\\';
#else
inline constexpr char path_separator = '/';
#endif

// Appends one component to a path: the separator, then `name`. A path that
// already ends in the separator (a root such as "/" or "\\") gets none, so
// that "\\" never turns into the start of a network path.
inline void append_component(std::string& path, std::string_view name) {
  if (path.empty() || path.back() != path_separator) path += path_separator;
  path.append(name);
}

enum class EntryKind : std::uint8_t {
  file,       // anything that is neither a directory nor a link to one
  directory,  // a directory, not reached through a link
  link,       // a symbolic link, junction or mount point (never followed)
};

struct DirEntry {
  std::uint32_t offset;  // of the name in Listing::names
  std::uint32_t length;
  EntryKind kind;
  // The name cannot be spelled in the narrow character set that corvane
  // works in; `name` holds a stand-in that must not be used as a path.
  bool unrepresentable;
};

// The entries of one directory, "." and ".." left out, in the platform's
// order. Reused from one listing to the next, so that a walk allocates
// nothing once its listings have grown to size.
struct Listing {
  std::string names;
  std::vector<DirEntry> entries;

  std::string_view name(const DirEntry& e) const {
    return std::string_view(names).substr(e.offset, e.length);
  }
  void clear() {
    names.clear();
    entries.clear();
  }
};

// What a binding file's replacement must carry over from the file it
// replaces.
struct FileInfo {
  bool read_only = false;
  std::uint32_t attributes = 0;  // permission bits (POSIX) or attributes (Windows)
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

class FileSystem {
 public:
  explicit FileSystem(FaultInjector* faults = nullptr) : faults_(faults) {}

  // Lists `dir` into `out`. not_found and not_directory tell a missing or
  // wrong root apart from a directory that cannot be read.
  Status list_directory(const std::string& dir, Listing& out);

  // Reads the regular file `path` whole into `content`. not_found when it
  // does not exist; not_regular when it is a directory, link, device, pipe
  // or socket, which is never opened.
  Status read_file(const std::string& path, std::string& content, FileInfo& info);

  // Puts `content` at `path` so that the path always names either its old
  // content or the complete new one: a temporary file in `dir` (the
  // directory of `path`) is written, flushed and renamed over it. With
  // `existing` the file is replaced and keeps its permissions; without, a
  // new file is created and nothing that appeared meanwhile is overwritten.
  Status replace_file(const std::string& dir, const std::string& path,
                      std::string_view content, const FileInfo* existing);

  // Removes the entry `name` of `dir` when it is a temporary file that
  // replace_file of another corvane process left behind when that process
  // was killed: the name has temp_file_name()'s form, the entry is a regular
  // file, and no process with the id that the name carries exists any more.
  // A file of a process that still runs (or of this one), of an id outside
  // the platform's range, or whose process cannot be told gone, is left
  // alone, and so is anything that is not a regular file. Fails only when a
  // stale file is there and cannot be removed.
  //   POSIX: the process is gone when kill(pid, 0) fails with ESRCH.
  //   Windows: when OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, pid)
  //   fails with ERROR_INVALID_PARAMETER (an access error means it runs).
  Status remove_stale_temp_file(const std::string& dir, std::string_view name);

 private:
  bool inject(const char* op, std::string_view path = {}) {
    return faults_ && faults_->should_fail(op, path);
  }

  FaultInjector* faults_;
  std::string temp_path_;
#ifdef _WIN32
  // The UTF-16 forms of the paths of one call, reused like temp_path_.
  std::wstring wide_path_;
  std::wstring wide_temp_;
#endif
};

// Makes an interruption of the process remove the temporary file that
// replace_file is writing, if any, before the process ends as the
// interruption would have ended it; a binding file is never touched. For
// the program's entry only: it installs process-wide handlers, and the
// path is kept in the one piece of process-wide state that corvane has, a
// record that replace_file sets and clears and the handler reads.
//   POSIX: SIGINT and SIGTERM (unless they are ignored when it is called);
//   the record is a fixed buffer and a flag, read by an async-signal-safe
//   handler that unlinks the file and raises the signal again.
//   Windows: the console control handler (Ctrl+C, Ctrl+Break, closing the
//   console), which runs on a thread of its own.
void install_interrupt_cleanup();

// The name of the temporary file that replace_file uses in a directory: no
// longer than the binding file's own name, matching no project pattern:
// "MSSCC~" and six base-36 digits (0-9, A-Z) of the process id.
std::string temp_file_name();

// The process id that a name of temp_file_name()'s form carries, or nothing
// for any other name.
inline std::optional<std::uint64_t> temp_file_owner(std::string_view name) {
  constexpr std::string_view prefix = "MSSCC~";
  if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::uint64_t id = 0;
  for (char c : name.substr(prefix.size())) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'Z') digit = c - 'A' + 10;
    else return std::nullopt;
    id = id * 36 + static_cast<std::uint64_t>(digit);
  }
  return id;
}

}  // namespace corvane::platform
