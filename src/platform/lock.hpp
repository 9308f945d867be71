// A mutex and a condition variable that clang's thread-safety analysis
// (-Wthread-safety) knows: data marked CORVANE_GUARDED_BY(m) may be touched
// only with `m` held, a function marked CORVANE_EXCLUDES(m) may not be
// called with it held, and a mutex declared CORVANE_ACQUIRED_AFTER(m) may
// not be taken before `m` by a thread that takes both (checked with
// -Wthread-safety-beta: the preset thread-safety). Other compilers
// see plain std::mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#if defined(__clang__)
#define CORVANE_TSA(x) __attribute__((x))
#else
#define CORVANE_TSA(x)
#endif
#define CORVANE_CAPABILITY(x) CORVANE_TSA(capability(x))
#define CORVANE_SCOPED_CAPABILITY CORVANE_TSA(scoped_lockable)
#define CORVANE_GUARDED_BY(x) CORVANE_TSA(guarded_by(x))
#define CORVANE_REQUIRES(...) CORVANE_TSA(requires_capability(__VA_ARGS__))
#define CORVANE_EXCLUDES(...) CORVANE_TSA(locks_excluded(__VA_ARGS__))
#define CORVANE_ACQUIRE(...) CORVANE_TSA(acquire_capability(__VA_ARGS__))
#define CORVANE_RELEASE(...) CORVANE_TSA(release_capability(__VA_ARGS__))
#define CORVANE_ACQUIRED_BEFORE(...) CORVANE_TSA(acquired_before(__VA_ARGS__))
#define CORVANE_ACQUIRED_AFTER(...) CORVANE_TSA(acquired_after(__VA_ARGS__))
#define CORVANE_RETURN_CAPABILITY(x) CORVANE_TSA(lock_returned(x))
#define CORVANE_ASSERT_CAPABILITY(x) CORVANE_TSA(assert_capability(x))

namespace corvane {

// Where a thread adds the time it waits on corvane's own locks and
// condition variables (nanoseconds), if anywhere: a walking thread's, so
// that the growth rule does not take those waits for waits in the kernel.
inline thread_local std::atomic<std::uint64_t>* own_wait_sink = nullptr;

// Adds the time since `since` to the calling thread's sink.
inline void add_own_wait(std::chrono::steady_clock::time_point since) {
  if (own_wait_sink)
    own_wait_sink->fetch_add(static_cast<std::uint64_t>(
                                 std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now() - since)
                                     .count()),
                             std::memory_order_relaxed);
}

// A moment's pause in a loop that waits for another thread's store.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

class CORVANE_CAPABILITY("mutex") Mutex {
 public:
  void lock() CORVANE_ACQUIRE() {
    // No spinning with try_lock before the wait: fifteen threads retrying
    // one contended lock bounce its line between the processors and slow
    // its holder (the workspace at the default jobs took 1.2 x as long).
    if (m_.try_lock()) return;
    const auto since = std::chrono::steady_clock::now();
    m_.lock();
    add_own_wait(since);
  }
  void unlock() CORVANE_RELEASE() { m_.unlock(); }
  // Tells the analysis that the calling thread holds it, where the lock
  // was taken under another name of the same mutex.
  void assert_held() const CORVANE_ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex m_;
};

// Holds a Mutex for its scope.
class CORVANE_SCOPED_CAPABILITY Lock {
 public:
  explicit Lock(Mutex& m) CORVANE_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~Lock() CORVANE_RELEASE() { m_.unlock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  Mutex& m_;
};

class CondVar {
 public:
  // Releases `m` while it waits and holds it again when woken; callers wait
  // in a loop over their condition (spurious wake-ups).
  void wait(Mutex& m) CORVANE_REQUIRES(m) {
    const auto since = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(m.m_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
    add_own_wait(since);
  }
  // The same, until `until` at the latest; false when that time came.
  bool wait_until(Mutex& m, std::chrono::steady_clock::time_point until) CORVANE_REQUIRES(m) {
    const auto since = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(m.m_, std::adopt_lock);
    const bool woken = cv_.wait_until(lock, until) == std::cv_status::no_timeout;
    lock.release();
    add_own_wait(since);
    return woken;
  }
  void notify_one() { cv_.notify_one(); }
  void notify_all() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace corvane
