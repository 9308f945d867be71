// The client and its pipe on POSIX systems.
#include "platform/process.hpp"
#include "platform/fd_posix.hpp"
#include "platform/fs_detail.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace corvane::platform {

namespace {

Status from_errno(const char* what, int err) {
  return fail(Errc::other, std::string(what) + detail::system_error_text(static_cast<std::uint32_t>(err)));
}

// The directory of the running program, or nothing where the system does
// not tell it.
std::string own_directory() {
  std::string path(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  path.resize(slash == 0 ? 1 : slash);
  return path;
}

bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// The program's absolute path, found as client_search_dirs tells; empty
// when there is none.
std::string find_program(const std::string& name) {
  std::string path_list;
  if (const char* p = std::getenv("PATH")) {
    path_list = p;
  } else {
    // What the system's own search takes when PATH is not set.
    const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
    if (n > 0) {
      path_list.resize(n);
      ::confstr(_CS_PATH, path_list.data(), n);
      path_list.resize(n - 1);
    }
  }
  for (std::string dir : client_search_dirs(own_directory(), path_list, false)) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    dir += name;
    if (is_executable_file(dir)) return dir;
  }
  return {};
}

// Moves a descriptor that landed on a standard stream's number (because that
// stream was closed) above them, close-on-exec, so that the child's stream
// set-up cannot collide with it.
bool move_above_standard(detail::Fd& fd) {
  if (fd.get() > STDERR_FILENO) return true;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return false;
  fd.reset(moved);
  return true;
}

}  // namespace

void ClientOutput::close_pipe() {
  if (!pipe_open_) return;
  ::close(static_cast<int>(pipe_));
  pipe_open_ = false;
}

Status ClientOutput::start(const ClientCommand& command) {
  const std::string program = find_program(command.program);
  if (program.empty())
    return fail(Errc::not_found, "no executable file " + command.program +
                                 " in corvane's directory or on PATH (the current directory is never searched)");

  int ends[2];
  if (::pipe(ends) != 0) return from_errno("cannot create a pipe: ", errno);
  detail::Fd read_end(ends[0]), write_end(ends[1]);
  for (int fd : ends) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (!move_above_standard(read_end) || !move_above_standard(write_end))
    return from_errno("cannot create a pipe: ", errno);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& a : command.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The child's standard output becomes the write end; dup2 leaves the copy
  // without close-on-exec, and both pipe descriptors close at the exec.
  // The signals that corvane ignores for its own writes (see
  // ignore_write_signals) are the client's defaults again.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  int err = ::posix_spawn_file_actions_init(&actions);
  if (err == 0) err = ::posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  const bool attr_made = err == 0 && (err = ::posix_spawnattr_init(&attr)) == 0;
  if (attr_made) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    err = ::posix_spawnattr_setsigdefault(&attr, &defaults);
    if (err == 0) err = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  }
  pid_t pid = -1;
  if (err == 0) err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  if (attr_made) ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  write_end.reset();
  if (err != 0) return fail(Errc::other, detail::system_error_text(static_cast<std::uint32_t>(err)));
  return started(read_end.release(), pid);
}

bool ClientOutput::fill() {
  if (!pipe_open_ || !read_status_.ok()) return false;
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(pipe_), buffer_.data(), buffer_.size());
    if (n > 0) {
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    read_status_ = fail(Errc::other, detail::system_error_text(static_cast<std::uint32_t>(errno)));
    return false;
  }
}

Status ClientOutput::wait(ClientExit& exit) {
  if (!stop_reading(exit)) return Status{};
  int status = 0;
  while (::waitpid(static_cast<pid_t>(process_), &status, 0) < 0) {
    if (errno != EINTR) return fail(Errc::other, detail::system_error_text(static_cast<std::uint32_t>(errno)));
  }
  if (WIFEXITED(status)) exit.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
  else if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
  return Status{};
}

}  // namespace corvane::platform
