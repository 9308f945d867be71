// The trees of a run and the queue of their roots: which trees may be
// walked side by side and which must wait.
//
// Trees that overlap (one lies inside another, contains it or is it) are
// walked one after the other, in the order their roots were added, as one
// thread walks them: a later one sees what the earlier ones wrote, and
// prints what it prints at -j 1. Overlap is decided by the directories'
// identity (platform/lineage.hpp), not by the roots' spelling: a root
// overlaps an earlier tree when that tree's root is its own or one of the
// directories above it, or when its own root is above that tree's. Trees
// that do not overlap are walked side by side.
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/frame.hpp"
#include "platform/lock.hpp"
#include "platform/lineage.hpp"

namespace corvane {

// A tree being walked, or waiting to be.
struct Tree {
  std::size_t index = 0;  // in the order the roots were added
  // Its root's key, then those of the directories above it; empty when
  // the root could not be opened (it overlaps nothing) or with one job.
  std::vector<platform::DirectoryKey> lineage;
  // Its tasks not yet ended: its root's, and each theft's from it. Zero:
  // the tree has ended.
  std::atomic<std::size_t> tasks{1};
  // The earlier trees it waits for and have not ended, and one more while
  // the adding thread is still registering it: its root is ready when
  // this falls to zero.
  std::atomic<std::size_t> blockers{1};
  std::atomic<bool> ended_seen{false};  // `ended`, for a look without the lock
  // A tree's lock, taken alone or an earlier tree's before a later one's.
  Mutex mutex;
  bool ended CORVANE_GUARDED_BY(mutex) = false;
  std::vector<Tree*> dependents CORVANE_GUARDED_BY(mutex);  // later trees that wait for it
  std::optional<Task> waiting CORVANE_GUARDED_BY(mutex);    // its root's task, parked while it waits
};

class RootQueue {
 public:
  // A new tree for the root `root`, the last added; with `find_lineage`,
  // its lineage is found and it is made to wait for the earlier trees it
  // overlaps. Called by the adding thread alone. May throw std::bad_alloc.
  Tree& add_tree(std::string_view root, bool find_lineage);

  // The root's task of `t.tree`, queued: ready at once when its tree waits
  // for no other, else once the last tree it waits for ends. Returns how
  // many roots are ready now when it is one of them, else 0.
  std::size_t queue(Task t) CORVANE_EXCLUDES(mutex_);

  // A tree walked at once, without queueing: it waits for none.
  static void started_at_once(Tree& t) {
    [[maybe_unused]] const std::size_t was = t.blockers.fetch_sub(1);
    assert(was == 1 && "a tree walked at once while an earlier one that it overlaps is going");
  }

  // The earliest root that is ready, if any; a look without the lock when
  // none is.
  std::optional<Task> take() CORVANE_EXCLUDES(mutex_);

  // Roots queued, ready to start (not those that wait for a tree).
  std::size_t ready() const { return ready_count_.load(std::memory_order_acquire); }

  // A task of `tree` has ended. When that ended the tree, the roots that
  // waited for it alone are ready: the first is returned, for the thread
  // to walk next itself, the others are queued (`queued` says how many).
  std::optional<Task> task_ended(Tree& tree, std::size_t& queued) CORVANE_EXCLUDES(mutex_);

  // A task of `tree` begins: a theft from one of its frames.
  static void task_begun(Tree& tree) { tree.tasks.fetch_add(1, std::memory_order_relaxed); }

  // Puts a ready root's task in the queue.
  void push_ready(Task t) CORVANE_EXCLUDES(mutex_);

 private:
  using Key = platform::DirectoryKey;
  using KeyHash = platform::DirectoryKeyHash;

  // Makes `t` wait for the earlier trees it overlaps, and the later ones
  // find it.
  void register_tree(Tree& t);
  // Makes `t` wait for `a`, unless `a` has ended.
  static void wait_for(Tree& t, Tree& a);

  // The adding thread's own (no lock): the parent of every directory met
  // in a lineage (a file system's root is its own), so that the
  // directories above a root are looked up once per run...
  std::unordered_map<Key, Key, KeyHash> parent_of_;
  // ... the lineage of each root as spelled, so that a root named again
  // (where lines repeat a directory) costs no system call...
  struct SpellingHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::vector<Key>, SpellingHash, std::equal_to<>> by_spelling_;
  // ... the last tree rooted at each key (every earlier one rooted there
  // ends before it starts), and the keys of the roots whose lineage holds
  // each key, once each: a root named again adds nothing.
  std::unordered_map<Key, Tree*, KeyHash> rooted_;
  std::unordered_map<Key, std::vector<Key>, KeyHash> containing_;
  std::vector<std::unique_ptr<Tree>> trees_;  // every tree of the run, in order

  // The ready roots, a heap by tree index (the earliest on top): no
  // allocation per root, which the calling thread would share with the
  // workers that free it.
  Mutex mutex_;
  std::vector<Task> ready_ CORVANE_GUARDED_BY(mutex_);
  // Ready roots not yet claimed by a taker: a taker claims one here before
  // it takes the lock, so that idle workers looking for work do not crowd
  // the lock that the calling thread queues under.
  std::atomic<std::size_t> ready_count_{0};
};

}  // namespace corvane
