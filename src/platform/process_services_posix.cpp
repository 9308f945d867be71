// The process's own settings and limits on POSIX systems (the
// interruption's handler is in interrupt_posix.cpp, with the record it
// reads).
#include "platform/process_services.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "platform/fd_posix.hpp"

namespace corvane::platform {

void ignore_write_signals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

void raise_descriptor_limit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == rl.rlim_max) return;
  rl.rlim_cur = rl.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &rl);
}

namespace {

// Descriptors that each walking thread may hold besides directories: a
// binding file read, a temporary file written, a stale one locked.
constexpr rlim_t files_per_job = 4;
// The standard streams, the client's pipe, and some to spare.
constexpr rlim_t reserved_descriptors = 16;

rlim_t descriptor_limit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 256;
  return rl.rlim_cur;
}

}  // namespace

unsigned usable_jobs(unsigned wanted) {
  if (wanted <= 1) return 1;
  const rlim_t limit = descriptor_limit();
  if (limit == RLIM_INFINITY) return wanted;
  // Each thread's files and at least four directories.
  const rlim_t fit = limit > reserved_descriptors ? (limit - reserved_descriptors) / (files_per_job + 4) : 0;
  if (fit < 1) return 1;
  return fit < wanted ? static_cast<unsigned>(fit) : wanted;
}

std::size_t directory_budget(unsigned jobs) {
  const rlim_t limit = descriptor_limit();
  if (limit == RLIM_INFINITY) return 0;
  const rlim_t reserve = reserved_descriptors + files_per_job * jobs;
  const rlim_t least = 2 * static_cast<rlim_t>(jobs) + 1;
  return static_cast<std::size_t>(limit > reserve + least ? limit - reserve : least);
}

bool directories_have_budget() { return true; }

std::uint64_t current_thread_id() {
#ifdef __linux__
  return static_cast<std::uint64_t>(::gettid());
#else
  return 0;
#endif
}

bool thread_times(std::uint64_t id, ThreadTimes& out) {
#ifdef __linux__
  if (id == 0) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%llu/schedstat", static_cast<unsigned long long>(id));
  const detail::Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.is_open()) return false;
  char text[128];
  const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
  if (n <= 0) return false;
  text[n] = '\0';
  // "<ns on a processor> <ns waiting on a run queue> <time slices>"
  unsigned long long running = 0, waiting = 0;
  if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2) return false;
  out.running = static_cast<double>(running) / 1e9;
  out.runnable = static_cast<double>(waiting) / 1e9;
  return true;
#else
  (void)id;
  (void)out;
  return false;
#endif
}

unsigned usable_processors() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

}  // namespace corvane::platform
