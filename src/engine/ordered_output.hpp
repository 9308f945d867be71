// The ordered output of a parallel walk. Each walking thread records its
// events into its current segment; the segments form one list in the order
// a single thread would have told their events, and the thread that called
// the walk tells them from the front of the list (the head) as they fill.
//
// A theft, where a thief takes an unstarted subdirectory S of a level L of
// an owner's stack, links two segments: the thief's, right after
// everything that the owner will still tell for the subdirectory of L it is
// in, and (at the first theft from L) a resume segment after it, where the
// owner goes on when it moves to the next subdirectory of L. Further
// thefts from L go right before L's resume segment. A thief's own thefts
// link segments inside its own, and so on: every event lands where one
// thread would have told it.
//
// Held-back output is bounded: a thread whose segment is not the head
// waits while more than the limit is held; the head's thread never waits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>

#include "engine/event.hpp"
#include "platform/lock.hpp"

namespace corvane {

class OrderedOutput {
 public:
  struct Segment {
    PackedEvents events;  // recorded, not yet told
    bool closed = false;  // its thread writes nothing more into it
    std::list<Segment>::iterator self;
  };
  // Segments allocated ahead of a theft, so that linking them, under the
  // owner's lock, allocates nothing.
  using Spare = std::list<Segment>;

  explicit OrderedOutput(std::size_t held_limit) : held_limit_(held_limit) {}

  // The first segment of a tree, after every segment of the trees begun
  // before. May throw std::bad_alloc.
  Segment* begin_tree() CORVANE_EXCLUDES(mutex_);

  // Fills `spare` with the two segments of a theft; false when memory ran out.
  static bool reserve(Spare& spare) noexcept;

  // The output's lock, for the two changes that a thread makes while it
  // holds a frame's lock (frame.hpp): a theft and the owner moving on. The
  // lock order, a frame's before this one, is declared on the frame's
  // lock, and checked where the two are taken together.
  Mutex& mutex() CORVANE_RETURN_CAPABILITY(mutex_) { return mutex_; }

  // Links the segments of a theft from a level whose resume segment is
  // `resume` (null before the level's first theft, then set here). `end`
  // is the last segment that the owner tells for the subdirectory of that
  // level it is in: the resume segment of the shallowest deeper level that
  // has one, or else the owner's current segment. Returns the thief's
  // segment.
  Segment* theft(Segment* end, Segment*& resume, Spare& spare) CORVANE_REQUIRES(mutex_);

  // The owner is past the subdirectory of a level it was in: when
  // something was taken from the level (`resume` is set), its current
  // segment `current` is closed and it goes on in `resume`, which is
  // cleared.
  void move_on(Segment*& current, Segment*& resume) CORVANE_REQUIRES(mutex_) {
    if (!resume) return;
    close_locked(current);
    current = resume;
    resume = nullptr;
  }

  // Moves what `log` holds to the end of `s`; `log` is left empty. May
  // throw std::bad_alloc, and then leaves both as they were.
  void append(Segment* s, EventLog& log) CORVANE_EXCLUDES(mutex_);

  // Whether the thread writing `s` must wait before it records more: `s`
  // is not the head and more than the limit is held back.
  bool must_wait(const Segment* s) CORVANE_EXCLUDES(mutex_);

  // Waits while must_wait(s). Never called by the telling thread.
  void wait_for_room(const Segment* s) CORVANE_EXCLUDES(mutex_);

  // append, then wait_for_room: one look under the lock for both, and none
  // when `log` is empty and nothing makes a thread wait (a walking thread
  // does this at every directory). May throw std::bad_alloc as append
  // does, before it waits.
  void append_and_wait(Segment* s, EventLog& log) CORVANE_EXCLUDES(mutex_);

  // Marks `s` closed: its thread writes nothing more into it.
  void close(Segment* s) CORVANE_EXCLUDES(mutex_);

  // Whether `s` is the head and holds nothing: events told now come right
  // after everything told so far. A head stays head until its thread closes
  // it, since segments are only ever linked after a thread's current one.
  bool is_empty_head(const Segment* s) CORVANE_EXCLUDES(mutex_);

  // The telling thread: tells every event that is ready, from the head on,
  // dropping each closed segment once told. True when the list is empty:
  // the tree is done.
  bool tell_ready(BindEvents& to) CORVANE_EXCLUDES(mutex_);

  // The telling thread: tells events as they come until the list is empty
  // (`mine` null), or until the segment `mine`, which it writes itself, no
  // longer has to wait.
  void tell_until(BindEvents& to, const Segment* mine) CORVANE_EXCLUDES(mutex_);

  // The telling thread: tells events for at most `timeout`, looking at the
  // head when it closes and now and then (every millisecond while much is
  // held back); true once the list is empty.
  bool tell_for(BindEvents& to, std::chrono::milliseconds timeout) CORVANE_EXCLUDES(mutex_);

  // Whether what is held back is below a fraction (1 / `part`) of the
  // limit: the telling thread keeps up.
  bool keeping_up(std::size_t part) CORVANE_EXCLUDES(mutex_) {
    Lock lock(mutex_);
    return held_ <= held_limit_ / part;
  }

 private:
  bool must_wait_locked(const Segment* s) CORVANE_REQUIRES(mutex_) {
    return !segments_.empty() && &segments_.front() != s && held_ > held_limit_;
  }
  void append_locked(Segment* s, EventLog& log) CORVANE_REQUIRES(mutex_);
  void close_locked(Segment* s) CORVANE_REQUIRES(mutex_);
  // Sets held_, and over_ with it.
  void set_held(std::size_t held) CORVANE_REQUIRES(mutex_) {
    held_ = held;
    over_.store(held > held_limit_, std::memory_order_relaxed);
  }
  // Moves the first spare segment into the list before `before`.
  Segment* link(std::list<Segment>::iterator before, Spare& spare) CORVANE_REQUIRES(mutex_);
  // Tells the head's events, or drops it when it is closed and told; false
  // when the head has nothing to tell yet (or there is none).
  bool tell_head(BindEvents& to, std::string& scratch) CORVANE_REQUIRES(mutex_);

  const std::size_t held_limit_;
  Mutex mutex_;
  CondVar filled_;  // the head got events or was closed
  CondVar room_;    // held-back output fell, or the head moved on
  std::list<Segment> segments_ CORVANE_GUARDED_BY(mutex_);
  std::size_t held_ CORVANE_GUARDED_BY(mutex_) = 0;
  // Whether held_ is above the limit, for a look without the lock: what
  // it misses is seen at the next directory.
  std::atomic<bool> over_{false};
  bool until_waiting_ CORVANE_GUARDED_BY(mutex_) = false;  // the telling thread waits in tell_until
};

}  // namespace corvane
