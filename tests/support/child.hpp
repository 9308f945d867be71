// The one way the suites start a child process (POSIX): a program of this
// machine, or a function of the test run in a copy of its process. Its
// working directory, its environment, where its three standard streams go,
// its resource limits, and the user it runs as. It always starts as a shell
// would start it: every signal at its default action and none blocked,
// whatever the test runner does with them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support.hpp"

namespace corvane::testing {

// Where one of a child's standard streams goes.
struct Stream {
  enum Kind { null, pipe, file, closed };
  Kind kind = null;
  fs::path path;  // file: standard input reads it; an output is written to it, made anew

  static Stream to_null() { return {}; }
  static Stream to_pipe() { return {pipe, {}}; }
  static Stream to_file(const fs::path& p) { return {file, p}; }
  // The child starts without it: the descriptor is closed, as `>&-` does.
  static Stream none() { return {closed, {}}; }
};

struct ChildSpec {
  std::vector<std::string> argv;           // argv[0] a path, or a name looked up on PATH
  // Instead of a program: a function of the test, run in a copy of this
  // process (fork, no exec; only the forking thread goes on in it) once the
  // rest is set up; the child exits with what it returns. `argv` and `env`
  // are not used then.
  std::function<int()> body;
  fs::path cwd;                            // empty: this process's
  std::map<std::string, std::string> env;  // set over this process's environment
  Stream in = Stream::to_null();
  Stream out = Stream::to_pipe();  // a pipe: finish() collects it into RunResult::out
  Stream err = Stream::to_pipe();
  // Resource limits, soft and hard alike: RLIMIT_FSIZE (<sys/resource.h>)
  // to its number of bytes, and so on.
  std::map<int, unsigned long long> limits;
  // Runs as kUnprivilegedId (user and group) without supplementary groups;
  // only root can (can_run_unprivileged).
  bool unprivileged = false;
};

// A started child. The destructor kills (SIGKILL) and reaps one that was not
// waited for, so a failing test leaves no process behind.
class Child {
 public:
  // Starts the child. When it cannot be started (no such program, a
  // directory or a file that cannot be opened, a limit or user that cannot
  // be set), started() is false and error() says which step failed and why.
  explicit Child(const ChildSpec& spec);
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }

  // The read end of the standard output pipe, for a test that reads it
  // itself; close_out() closes it (the child's writes then fail).
  int out_fd() const { return out_; }
  void close_out();
  // The write end of the standard input pipe; close_in() closes it (the
  // child then reads the end of its input). finish() closes it first.
  int in_fd() const { return in_; }
  void close_in();

  // Sends `sig` to the child (one that has ended stays a zombie until
  // waited for, so the signal never reaches another process).
  void signal(int sig) const;

  // Reads the pipes until the child has ended and they hold nothing more,
  // then reaps it: its status, what it wrote to the pipes, and its peak
  // memory. A pipe that a descendant keeps open (Wine's server inherits the
  // program's) does not hold this up once the child has ended.
  RunResult finish();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  int exited_ = -1;  // a descriptor that polls readable once the child has ended (a pidfd), or -1
  std::string error_;

  // The start failed for `why`: the parent's ends of the pipes go.
  void give_up(std::string why);
  // The child `pid` runs.
  void adopt(pid_t pid);
};

// Starts the child and finishes it. A child that could not be started gives
// status -1 and the reason in `err`.
RunResult run_child(const ChildSpec& spec);

}  // namespace corvane::testing
