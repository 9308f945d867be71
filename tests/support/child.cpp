#include "child.hpp"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

extern char** environ;

namespace corvane::testing {

namespace {

// How long finish() waits for a child before it kills it: longer than any
// run of the suites takes, shorter than CTest's limit of a test.
constexpr std::chrono::seconds kChildLimit{240};

// The steps of the child between fork and exec that can fail; the child
// reports the step and errno through a pipe that exec closes.
const char* const kSteps[] = {"standard input", "standard output", "standard error", "the signal mask",
                              "a resource limit", "the working directory", "the groups", "the group id",
                              "the user id", "exec"};
enum Step { s_in, s_out, s_err, s_mask, s_limit, s_cwd, s_groups, s_gid, s_uid, s_exec };

#ifdef __GLIBC__
using Resource = __rlimit_resource_t;  // glibc's type of setrlimit's first argument under C++
#else
using Resource = int;
#endif

struct Report {
  int step;
  int error;
};

[[noreturn]] void fail_in_child(int report, Step step) {
  const Report r{step, errno};
  [[maybe_unused]] ssize_t n = ::write(report, &r, sizeof r);
  ::_exit(127);
}

// `name` looked up on PATH as execvp would, before the fork.
std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;  // exec reports that it is not there
}

// The descriptor the child gets for `s`; for a pipe, `parent_end` gets the
// other end. -1 with errno set when it cannot be had.
int open_stream(const Stream& s, bool input, int& parent_end) {
  switch (s.kind) {
    case Stream::null:
      return ::open("/dev/null", (input ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    case Stream::file:
      return input ? ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC)
                   : ::open(s.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    case Stream::pipe: {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
      parent_end = input ? fds[1] : fds[0];
      return input ? fds[0] : fds[1];
    }
    case Stream::closed:  // nothing to open: the child closes the descriptor
      break;
  }
  return -1;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Child::Child(const ChildSpec& spec) {
  if (spec.argv.empty() && !spec.body) {
    error_ = "no program given";
    return;
  }
  // Everything the child uses is made here, before it starts.
  const std::string program = spec.body ? std::string("the test's own function") : find_program(spec.argv[0]);
  std::vector<char*> argv;
  for (const std::string& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (!spec.env.count(name)) env_strings.push_back(entry);
  }
  for (const auto& [name, value] : spec.env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string cwd = spec.cwd.string();

  int child_fds[3] = {-1, -1, -1};
  const Stream* streams[3] = {&spec.in, &spec.out, &spec.err};
  int* parent_ends[3] = {&in_, &out_, &err_};
  for (int i = 0; i < 3; ++i) {
    if (streams[i]->kind == Stream::closed) continue;  // -1: closed in the child
    child_fds[i] = open_stream(*streams[i], i == 0, *parent_ends[i]);
    if (child_fds[i] < 0) {
      error_ = std::string(kSteps[i]) + ": " + streams[i]->path.string() + ": " + std::strerror(errno);
      for (int& fd : child_fds) close_fd(fd);
      close_fd(in_);
      close_fd(out_);
      close_fd(err_);
      return;
    }
  }
  if (!spec.body && !spec.unprivileged && spec.limits.empty()) {
    // What posix_spawn can do it does, without copying this process: a
    // test that signals a run at a random moment needs the run to start
    // as soon as it is asked to.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int i = 0; i < 3; ++i) {
      if (child_fds[i] < 0) posix_spawn_file_actions_addclose(&actions, i);
      else posix_spawn_file_actions_adddup2(&actions, child_fds[i], i);
    }
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int e = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    for (int& fd : child_fds) close_fd(fd);
    if (e != 0)
      give_up("exec " + program + (cwd.empty() ? std::string() : " in " + cwd) + ": " + std::strerror(e));
    else
      adopt(pid);
    return;
  }

  // A limit, another user or a function: between fork and exec (or the
  // function), the child makes only async-signal-safe calls, and reports a
  // step that failed through a pipe that exec (or the child, before the
  // function) closes.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int err = errno;
    for (int& fd : child_fds) close_fd(fd);
    give_up(std::string("pipe: ") + std::strerror(err));
    return;
  }
  const bool unprivileged = spec.unprivileged;
  std::vector<std::pair<int, rlimit>> limits;
  for (const auto& [resource, value] : spec.limits)
    limits.emplace_back(resource, rlimit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)});

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    for (int i = 0; i < 3; ++i) {
      if (child_fds[i] < 0) ::close(i);
      else if (::dup2(child_fds[i], i) < 0) fail_in_child(report[1], static_cast<Step>(s_in + i));
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);  // SIGKILL, SIGSTOP: refused, as they are
    sigset_t none;
    sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) fail_in_child(report[1], s_mask);
    for (const auto& [resource, l] : limits)
      if (::setrlimit(static_cast<Resource>(resource), &l) != 0) fail_in_child(report[1], s_limit);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) fail_in_child(report[1], s_cwd);
    if (unprivileged) {
      if (::setgroups(0, nullptr) != 0) fail_in_child(report[1], s_groups);
      if (::setresgid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0) fail_in_child(report[1], s_gid);
      if (::setresuid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0) fail_in_child(report[1], s_uid);
    }
    if (spec.body) {
      ::close(report[1]);
      ::_exit(spec.body());
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    fail_in_child(report[1], s_exec);
  }
  for (int& fd : child_fds) close_fd(fd);
  ::close(report[1]);
  if (pid < 0) {
    const int err = errno;
    ::close(report[0]);
    give_up(std::string("fork: ") + std::strerror(err));
    return;
  }
  // Nothing to read: exec closed the pipe. A report: the child failed
  // before it, and has exited.
  Report r{};
  ssize_t n;
  while ((n = ::read(report[0], &r, sizeof r)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof r)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    give_up(std::string(kSteps[r.step]) + (r.step == s_exec ? " " + program : std::string()) + ": " +
            std::strerror(r.error));
    return;
  }
  adopt(pid);
}

void Child::give_up(std::string why) {
  error_ = std::move(why);
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
}

void Child::adopt(pid_t pid) {
  pid_ = pid;
#ifdef SYS_pidfd_open
  exited_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      exited_(std::exchange(other.exited_, -1)),
      error_(std::move(other.error_)) {}

Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  close_fd(exited_);
}

void Child::close_out() { close_fd(out_); }

void Child::close_in() { close_fd(in_); }

void Child::signal(int sig) const {
  if (pid_ > 0) ::kill(pid_, sig);
}

RunResult Child::finish() {
  RunResult r;
  close_in();
  if (pid_ <= 0) {
    r.err = error_;
    return r;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + kChildLimit;
  int status = 0;
  struct rusage usage {};
  bool reaped = false;
  bool ended = false;
  char buf[65536];
  int* fds[2] = {&out_, &err_};
  std::string* sinks[2] = {&r.out, &r.err};
  for (;;) {
    pollfd p[3];
    int which[3];
    int count = 0;
    for (int i = 0; i < 2; ++i)
      if (*fds[i] >= 0) {
        p[count] = {*fds[i], POLLIN, 0};
        which[count++] = i;
      }
    const int pipes = count;
    if (!ended && exited_ >= 0) {
      p[count] = {exited_, POLLIN, 0};
      which[count++] = 2;
    }
    if (pipes == 0 && ended) break;
    int timeout;
    if (ended) {
      timeout = 0;  // what is in the pipes now is all the child wrote
    } else if (exited_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    } else {
      timeout = 50;  // no pidfd: the child's end is polled
    }
    const int ready = ::poll(p, static_cast<nfds_t>(count), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      if (ended) break;
      if (exited_ < 0) {
        const pid_t w = ::wait4(pid_, &status, WNOHANG, &usage);
        if (w == pid_) reaped = ended = true;
      }
      if (!ended && Clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        r.err += "\n(the child did not end within " + std::to_string(kChildLimit.count()) + " s and was killed)";
      }
      continue;
    }
    for (int k = 0; k < count; ++k) {
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (which[k] == 2) {
        ended = true;
        continue;
      }
      int& fd = *fds[which[k]];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        sinks[which[k]]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close_fd(fd);
      }
    }
    if (pipes == 0 && !ended && exited_ < 0) {
      // Nothing to read and no pidfd: wait for the end itself.
      if (::wait4(pid_, &status, 0, &usage) == pid_) reaped = ended = true;
    }
  }
  close_fd(out_);
  close_fd(err_);
  if (!reaped) {
    while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
    }
  }
  close_fd(exited_);
  pid_ = -1;
  r.max_rss_kib = usage.ru_maxrss;
  if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
    r.status = 128 + r.signal;
  } else {
    r.status = WEXITSTATUS(status);
  }
  return r;
}

RunResult run_child(const ChildSpec& spec) {
  Child c(spec);
  return c.finish();
}

}  // namespace corvane::testing
