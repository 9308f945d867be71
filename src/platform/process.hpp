// Running the version-control client with its standard output read through
// a pipe, line by line, while it runs. One implementation per operating
// system, chosen by the build.
#pragma once

#include "platform/ascii.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.hpp"

namespace corvane::platform {

// How the client is started. It is looked up by `program` in corvane's own
// directory and then along PATH, never in the current directory, and run
// without a shell: on POSIX with `arguments`, each passed as one; on Windows
// with the command line that windows_command_line composes of them.
struct ClientCommand {
  std::string program;
  std::vector<std::string> arguments;
  // Windows: the command line's beginning, taken as it stands (its first
  // word is `program`), in place of the first `head_arguments` arguments.
  std::string command_head;
  std::size_t head_arguments = 0;
};

// Windows: the command line that starts `command`: its `command_head`, then
// each argument after the first `head_arguments`, each after one space,
// written so that the Microsoft C runtime gives it back to the program as
// one argument: unchanged when it is not empty and holds no space, tab or
// double quote; otherwise in double quotes, each inner double quote written
// as \" and each run of backslashes that comes right before a double quote
// (or the closing quote) doubled. (Not built on POSIX, where arguments are
// passed one by one.)
std::string windows_command_line(const ClientCommand& command);

// How the client ended.
struct ClientExit {
  std::uint32_t code = 0;  // its exit status
  int signal = 0;          // POSIX: the signal that ended it; 0 when it exited
  // Windows: `code` is the status of an exception that ended it (such as
  // 0xC0000005, an access violation), not a status that it exited with.
  bool exception = false;
};

// The most bytes of one line of the client's output, its line feed not
// counted, that ClientOutput::read_line keeps.
inline constexpr std::size_t max_client_line = std::size_t{1} << 16;

// The client's standard output. Its standard input and standard error are
// corvane's own; corvane's own output never goes into the pipe.
class ClientOutput {
 public:
  ClientOutput() = default;
  // Closes the pipe and waits for a client still running.
  ~ClientOutput() {
    if (running_) {
      ClientExit ignored;
      wait(ignored);
    }
    close_pipe();
  }
  ClientOutput(const ClientOutput&) = delete;
  ClientOutput& operator=(const ClientOutput&) = delete;

  // Starts the client, its standard output the write end of a pipe whose
  // read end only corvane holds. Fails when no program is found or the
  // system refuses to start it.
  Status start(const ClientCommand& command);

  // The next line, with its line feed if it has one; a last line without
  // one is a line too. A line of more than max_client_line bytes before its
  // line feed is not kept whole: `line` holds its first max_client_line
  // bytes, the rest of it is read and dropped up to and including its line
  // feed, and line_cut() says so until the next call. So `line` never grows
  // beyond max_client_line + 1 bytes. False at end of file, and after a
  // failed read (see read_status).
  bool read_line(std::string& line);

  // Whether the line that read_line gave last was cut.
  bool line_cut() const { return line_cut_; }

  // Why reading stopped early; ok after end of file.
  const Status& read_status() const { return read_status_; }

  // Closes the pipe, waits for the client to end and tells how it ended.
  Status wait(ClientExit& exit);

 private:
  // Reads the next bytes into buffer_; false at end of file or on failure.
  bool fill();
  // What a successful start leaves: the read end and the client, running,
  // and an empty buffer.
  Status started(std::intptr_t pipe, std::intptr_t process) {
    pipe_ = pipe;
    pipe_open_ = true;
    process_ = process;
    running_ = true;
    buffer_.resize(1 << 16);
    begin_ = end_ = 0;
    line_cut_ = false;
    read_status_ = Status{};
    return Status{};
  }
  // What every wait begins with: the pipe closed and `exit` emptied; true
  // when a client is running, to be waited for (and no longer counted as
  // running).
  bool stop_reading(ClientExit& exit) {
    close_pipe();
    exit = ClientExit{};
    if (!running_) return false;
    running_ = false;
    return true;
  }
  void close_pipe();

  std::intptr_t pipe_ = -1;     // read end: a descriptor (POSIX) or a HANDLE
  std::intptr_t process_ = -1;  // a process id (POSIX) or a HANDLE
  bool pipe_open_ = false;
  bool running_ = false;
  std::string buffer_;
  std::size_t begin_ = 0;  // unread bytes of buffer_ are [begin_, end_)
  std::size_t end_ = 0;
  bool line_cut_ = false;
  Status read_status_;
};

inline bool ClientOutput::read_line(std::string& line) {
  line.clear();
  line_cut_ = false;
  for (;;) {
    const std::string_view unread(buffer_.data() + begin_, end_ - begin_);
    const std::size_t nl = unread.find('\n');
    const std::size_t bytes = nl == std::string_view::npos ? unread.size() : nl;  // before the line feed
    if (!line_cut_) {
      const std::size_t room = max_client_line - line.size();
      if (bytes > room) {
        line.append(unread.substr(0, room));
        line_cut_ = true;
      } else {
        line.append(unread.substr(0, nl == std::string_view::npos ? bytes : bytes + 1));
      }
    }
    if (nl != std::string_view::npos) {
      begin_ += nl + 1;
      return true;
    }
    begin_ = end_;
    if (!fill()) return !line.empty();
  }
}

// The directories in which the client is looked for, in order: `own_dir`
// (corvane's own directory; skipped when empty), then each element of the
// PATH value `path_list` that is an absolute path. An empty element, "." and
// every other relative element name the current directory or a place below
// it, which holds whatever the workspace holds, and are left out.
// `windows` chooses the Windows form: elements separated by ";" outside
// double quotes, which are taken away (so a quoted element may hold a ";";
// no Windows file name holds a double quote), absolute when they begin with
// a drive letter, a colon and a separator, or with two separators; otherwise
// elements separated by ":", absolute when they begin with "/".
inline std::vector<std::string> client_search_dirs(std::string_view own_dir, std::string_view path_list,
                                                   bool windows) {
  std::vector<std::string> dirs;
  if (!own_dir.empty()) dirs.emplace_back(own_dir);
  auto is_sep = [](char c) { return c == '\\' || c == '/'; };
  auto is_absolute = [&](std::string_view d) {
    if (!windows) return !d.empty() && d.front() == '/';
    const bool letter = d.size() >= 3 && is_ascii_letter(d[0]);
    return (letter && d[1] == ':' && is_sep(d[2])) || (d.size() >= 2 && is_sep(d[0]) && is_sep(d[1]));
  };
  std::string element;
  bool quoted = false;
  for (std::size_t i = 0;; ++i) {
    const bool at_end = i == path_list.size();
    if (at_end || (path_list[i] == (windows ? ';' : ':') && !quoted)) {
      if (is_absolute(element)) dirs.push_back(element);
      if (at_end) break;
      element.clear();
    } else if (windows && path_list[i] == '"') {
      quoted = !quoted;
    } else {
      element += path_list[i];
    }
  }
  return dirs;
}

}  // namespace corvane::platform
