// What the process as a whole is given by the system and changes about
// itself, apart from files (fs.hpp), the standard streams (console.hpp) and
// the client it starts (process.hpp): what an interruption does, the
// signals of failed writes, the limit of descriptors and what it allows
// (walking threads, directories held open), the processors and the
// processor time. The program's entry (run_main) calls the setters once,
// before anything runs; each changes process-wide state. The rest only
// read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace corvane::platform {

// Whether the process runs on Windows: the one place above the system's own
// sources that the rest of corvane asks, where a format differs between the
// systems (the client's where lines, the options' spelling).
#ifdef _WIN32
inline constexpr bool is_windows = true;
#else
inline constexpr bool is_windows = false;
#endif

// Makes an interruption of the process remove the temporary files that
// replace_file is writing, if any, before the process ends as the
// interruption would have ended it; a binding file is never touched. It
// installs process-wide handlers (see interrupt.hpp for the record they
// read).
//   POSIX: SIGINT, SIGTERM and SIGHUP (each unless it is ignored when this
//   is called: nohup's SIGHUP stays ignored); the async-signal-safe handler
//   unlinks each file and raises the signal again.
//   Windows: the console control handler (Ctrl+C, Ctrl+Break, closing the
//   console), which runs on a thread of its own.
void install_interrupt_cleanup();

// Makes a write to a pipe that nobody reads any more, and one beyond the
// file-size limit, fail with an error that corvane reports (EPIPE, EFBIG)
// instead of ending the process by a signal (SIGPIPE, SIGXFSZ) in the middle
// of a binding file or before the rest of the trees are bound. POSIX; on
// Windows, where such writes only fail, it does nothing. The client that
// corvane starts gets both signals back at their defaults.
void ignore_write_signals();

// Raises the process's soft limit of open descriptors to its hard limit
// (POSIX; nothing on Windows, where handles are not scarce), so that more
// walking threads fit.
void raise_descriptor_limit();

// How many walking threads to use when `wanted` are asked for: fewer when
// the process may not hold enough descriptors for each to have its files
// and a few directories (the walk shares the rest: directory_budget).
// Changes nothing.
unsigned usable_jobs(unsigned wanted);

// How a thread of this process has spent its time since it started, as
// the system's scheduler counts it, in seconds.
struct ThreadTimes {
  double running = 0;   // on a processor
  double runnable = 0;  // ready to run, waiting for a processor
};

// The calling thread's id for thread_times (Linux: its thread id); 0 where
// the system tells no times.
std::uint64_t current_thread_id();

// The times of the thread `id` of this process (Linux:
// /proc/self/task/<id>/schedstat). False where the system does not tell
// them: then a thread blocked in the kernel cannot be told from one
// waiting for a processor.
bool thread_times(std::uint64_t id, ThreadTimes& out);

// The processors that the process may run on (Linux: its affinity mask;
// Windows: its group affinity), at least 1.
unsigned usable_processors();

// How many directories the walk of `jobs` threads may hold open at once,
// all together: what the process may hold (POSIX: its soft limit of
// descriptors), less room for the files that each thread reads and writes
// and for the standard streams and the client's pipe; at least 2 * jobs + 1.
// 0 when there is no such limit (Windows: handles are not scarce).
std::size_t directory_budget(unsigned jobs);

// Whether the directories that a walk holds open may be a budget: past
// it, a directory is closed and opened again through ".." (open_parent).
// Not on Windows, where handles are not scarce and a closed directory is
// not opened again. (On both systems a directory is closed as soon as
// nothing more is opened through it: everything below it is reached
// through its subdirectories' own handles.)
bool directories_have_budget();

// The most walking threads that a run may ask for.
inline constexpr unsigned max_jobs = 256;

// A test's say over the walk's worker threads: asked before each one is
// started, true refuses the start, as a system out of threads would (the
// walk goes on with the threads it has). Production code installs none.
class ThreadStartHook {
 public:
  virtual ~ThreadStartHook() = default;
  virtual bool refuse() = 0;
};

namespace detail {
inline std::atomic<ThreadStartHook*> thread_start_hook{nullptr};
}  // namespace detail

// Installs `hook` for the whole process (nullptr: none) in place of the
// one before, which it returns.
inline ThreadStartHook* set_thread_start_hook(ThreadStartHook* hook) { return detail::thread_start_hook.exchange(hook); }

// Whether the hook installed, if any, refuses the start of a worker thread.
inline bool thread_start_refused() {
  ThreadStartHook* hook = detail::thread_start_hook.load();
  return hook && hook->refuse();
}

}  // namespace corvane::platform
