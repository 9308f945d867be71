// The interruption record on POSIX systems: a table of slots, each the
// directory's descriptor and the name of a temporary file, which the
// SIGINT/SIGTERM/SIGHUP handler unlinks (async-signal-safe) before the signal ends
// the process.
//
// A writer claims a free slot, fills it and then marks it set; it clears
// the mark before it closes the file. The handler reads a slot only while
// it is marked. Other threads go on while the handler runs, so a file could
// get its name after the handler has looked at its slot. A name is
// therefore given only inside a window that the handler waits for: a
// writer counts itself in `creating` (with the three signals blocked in
// its thread, so that the handler never waits for the thread it runs on), and
// gives no name once `interrupting` is set. The handler sets `interrupting`
// and waits until no writer is inside the window; every file that has a
// name then is in the record.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "platform/fs.hpp"
#include "platform/interrupt.hpp"
#include "platform/process_services.hpp"

namespace corvane::platform {

namespace {

struct Slot {
  std::atomic<bool> claimed{false};
  volatile std::sig_atomic_t set = 0;
  int dir_fd = -1;
  char name[16] = {};
};

// The record: one temporary file per walking thread at most.
struct Record {
  Slot slots[max_jobs];
  std::atomic<int> creating{0};
  std::atomic<bool> interrupting{false};
};
Record record;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int sig) {
  // unlinkat, nanosleep, sigaction and raise are async-signal-safe. The
  // signal stays blocked until the handler returns, and then ends the
  // process.
  record.interrupting.store(true);
  // A writer inside the window is between two system calls: a few seconds
  // at the very most (the wait is bounded all the same).
  for (int waited = 0; record.creating.load() != 0 && waited < 5000; ++waited) {
    struct timespec ms {0, 1000000};
    ::nanosleep(&ms, nullptr);
  }
  for (Slot& s : record.slots)
    if (s.set) ::unlinkat(s.dir_fd, s.name, 0);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

void interrupt_signals(sigset_t& set) {
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
}

}  // namespace

void install_interrupt_cleanup() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  interrupt_signals(sa.sa_mask);
  // SIGHUP: the terminal that the run was started from was closed.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    // A signal that the caller chose to ignore (nohup, a background job)
    // stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

namespace detail {

CreationWindow::CreationWindow() {
  sigset_t signals;
  interrupt_signals(signals);
  ::pthread_sigmask(SIG_BLOCK, &signals, &old_mask_);
  record.creating.fetch_add(1);
  closed_ = record.interrupting.load();
}

CreationWindow::~CreationWindow() {
  record.creating.fetch_sub(1);
  ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

bool InterruptSlot::set(int dir_fd, std::string_view name) {
  clear();
  if (name.size() >= sizeof record.slots[0].name) return false;
  for (int i = 0; i < static_cast<int>(max_jobs); ++i) {
    bool expected = false;
    Slot& s = record.slots[i];
    if (!s.claimed.compare_exchange_strong(expected, true)) continue;
    s.dir_fd = dir_fd;
    std::memcpy(s.name, name.data(), name.size());
    s.name[name.size()] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
    s.set = 1;
    index_ = i;
    return true;
  }
  return false;
}

void InterruptSlot::clear() {
  if (index_ < 0) return;
  Slot& s = record.slots[index_];
  s.set = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  s.claimed.store(false);
  index_ = -1;
}

}  // namespace detail

}  // namespace corvane::platform
