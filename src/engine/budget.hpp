// The directories that the walk holds open, all threads together, against
// BindSettings::directory_budget. A place in the budget is a Slot: a
// move-only token, taken before a directory is opened and carried by the
// directory it pays for until it is closed, when it is given back. A slot
// cannot be given twice (giving it empties it), and one that is dropped
// without being given back stops a debug build at once, where it would
// otherwise leave the budget a place short and, at the last place, a walk
// waiting for ever. A release build gives such a slot back, as does an
// exception on its way through.
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <exception>
#include <utility>

#include "platform/lock.hpp"
#include "platform/fs.hpp"

namespace corvane {

class DirectoryBudget {
 public:
  // 0: no limit (the slots are still counted in a debug build).
  explicit DirectoryBudget(std::size_t limit) : limit_(limit), left_(limit) {}
  ~DirectoryBudget() {
    assert(out_.load() == 0 && "the walk ended with places of the directory budget not given back");
  }
  DirectoryBudget(const DirectoryBudget&) = delete;
  DirectoryBudget& operator=(const DirectoryBudget&) = delete;

  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept : budget_(std::exchange(other.budget_, nullptr)) {}
    Slot& operator=(Slot&& other) noexcept {
      if (this != &other) {
        assert(!budget_ && "a place of the directory budget was overwritten without being given back");
        drop();
        budget_ = std::exchange(other.budget_, nullptr);
      }
      return *this;
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    // Only an exception on its way may drop a slot that is held (it is
    // given back then).
    ~Slot() {
      assert((!budget_ || std::uncaught_exceptions() > 0) &&
             "a place of the directory budget was dropped without being given back");
      drop();
    }

    bool held() const { return budget_ != nullptr; }
    explicit operator bool() const { return held(); }

    // Gives the place back; the slot is empty afterwards (giving an empty
    // one does nothing).
    void give_back() {
      if (DirectoryBudget* b = std::exchange(budget_, nullptr)) b->put_back();
    }

   private:
    friend class DirectoryBudget;
    explicit Slot(DirectoryBudget* b) : budget_(b) {}
    void drop() {
      if (DirectoryBudget* b = std::exchange(budget_, nullptr)) b->put_back();
    }
    DirectoryBudget* budget_ = nullptr;
  };

  bool limited() const { return limit_ != 0; }

  // A place, or an empty slot when none is left. Every thread takes and
  // gives places at every directory: no lock but where one waits.
  Slot try_take() CORVANE_EXCLUDES(mutex_) {
    if (limited() && !take_one()) return Slot();
    return issue();
  }

  // A place, waiting for one to be given back when none is left.
  Slot take_waiting() CORVANE_EXCLUDES(mutex_) {
    if (limited() && !take_one()) {
      Lock lock(mutex_);
      waiting_.fetch_add(1);
      // A place given back after this look finds the waiter counted and
      // wakes it under the lock, so no wake-up is missed.
      while (!take_one()) freed_.wait(mutex_);
      waiting_.fetch_sub(1);
    }
    return issue();
  }

  // Places taken and not given back (for tests and assertions).
  std::size_t out() const { return out_.load(); }

 private:
  bool take_one() {
    std::size_t left = left_.load();
    while (left != 0)
      if (left_.compare_exchange_weak(left, left - 1)) return true;
    return false;
  }
  Slot issue() {
    out_.fetch_add(1, std::memory_order_relaxed);
    return Slot(this);
  }
  void put_back() CORVANE_EXCLUDES(mutex_) {
    [[maybe_unused]] const std::size_t was = out_.fetch_sub(1, std::memory_order_relaxed);
    assert(was != 0 && "a place of the directory budget was given back twice");
    if (!limited()) return;
    [[maybe_unused]] const std::size_t before = left_.fetch_add(1);
    assert(before < limit_ && "the directory budget got more places back than it gave");
    if (waiting_.load() != 0) {
      Lock lock(mutex_);
      freed_.notify_one();
    }
  }

  const std::size_t limit_;
  std::atomic<std::size_t> out_{0};
  std::atomic<std::size_t> left_;
  std::atomic<unsigned> waiting_{0};  // threads in take_waiting
  Mutex mutex_;  // only for waiting
  CondVar freed_;
};

// An open directory of the walk with the place in the budget that pays for
// it: open exactly while it holds its slot.
struct HeldDirectory {
  platform::Directory dir;
  DirectoryBudget::Slot slot;

  bool is_open() const { return dir.is_open(); }

  // Puts `opened`, which `slot` paid for, here; an `opened` that is not
  // open gives the slot back.
  void hold(platform::Directory&& opened, DirectoryBudget::Slot&& paid) {
    dir = std::move(opened);
    take_slot(std::move(paid));
  }
  // Takes `paid` for the directory that `dir` now holds, or gives it back
  // when `dir` is not open.
  void take_slot(DirectoryBudget::Slot&& paid) {
    if (dir.is_open()) {
      slot.give_back();
      slot = std::move(paid);
    } else {
      paid.give_back();
    }
  }

  // Closes it, keeping its path and identity (it may be opened again);
  // the place goes to the caller, for the directory it is about to open.
  // The one way a held directory is closed: the two below go through it.
  DirectoryBudget::Slot close_for_another() {
    dir.close();
    return std::move(slot);
  }
  // The same, and the place goes back to the budget.
  void close() { close_for_another().give_back(); }
  // Closes it for good: its path and identity go too.
  void forget() {
    close();
    dir = platform::Directory();
  }
};

}  // namespace corvane
