#include "engine/trees.hpp"

#include <algorithm>
#include <cassert>
#include <string>

namespace corvane {

Tree& RootQueue::add_tree(std::string_view root, bool find_lineage) {
  // Room for twice as many at a time: reserving one more each time would
  // move every tree's pointer at every root.
  if (trees_.size() == trees_.capacity()) trees_.reserve(std::max<std::size_t>(64, 2 * trees_.capacity()));
  Tree& t = *trees_.emplace_back(std::make_unique<Tree>());
  t.index = trees_.size() - 1;
  if (!find_lineage) return t;
  if (const auto known = by_spelling_.find(root); known != by_spelling_.end()) {
    t.lineage = known->second;
  } else {
    const std::string spelled(root);
    std::vector<Key> found;
    const bool whole =
        platform::directory_lineage(spelled, found, [&](const Key& k) { return parent_of_.count(k) != 0; });
    for (std::size_t i = 0; i + 1 < found.size(); ++i) parent_of_.emplace(found[i], found[i + 1]);
    // The last one found is a file system's root when the lineage is whole
    // and it was not known before.
    if (whole && !found.empty()) parent_of_.emplace(found.back(), found.back());
    if (!found.empty()) {
      Key k = found.front();
      for (;;) {
        t.lineage.push_back(k);
        const auto up = parent_of_.find(k);
        if (up == parent_of_.end() || up->second == k) break;
        k = up->second;
      }
    }
    // A root that could not be opened is looked at again when named again.
    if (!t.lineage.empty()) by_spelling_.emplace(spelled, t.lineage);
  }
  if (t.lineage.empty()) return t;
  try {
    register_tree(t);
  } catch (...) {
    // Never to be walked: no later tree waits for it.
    Lock lock(t.mutex);
    t.ended = true;
    t.ended_seen.store(true, std::memory_order_release);
    throw;
  }
  return t;
}

void RootQueue::register_tree(Tree& t) {
  // An earlier tree rooted here or above: the last one at each.
  for (const Key& k : t.lineage)
    if (const auto it = rooted_.find(k); it != rooted_.end()) wait_for(t, *it->second);
  // An earlier tree below this root: the last one rooted at each key below
  // it (those rooted at one key wait for each other, so the last stands
  // for all). Those rooted here are the first loop's.
  const Key root = t.lineage.front();
  if (const auto it = containing_.find(root); it != containing_.end()) {
    for (const Key& k : it->second) {
      if (k == root) continue;
      if (const auto a = rooted_.find(k); a != rooted_.end()) wait_for(t, *a->second);
    }
  }
  // A root met before is below the same directories as then: only a new
  // one is recorded in each.
  auto [at, first] = rooted_.try_emplace(root, &t);
  if (!first) {
    at->second = &t;
    return;
  }
  try {
    for (const Key& k : t.lineage) containing_[k].push_back(root);
  } catch (...) {
    rooted_.erase(at);
    throw;
  }
}

void RootQueue::wait_for(Tree& t, Tree& a) {
  if (a.ended_seen.load(std::memory_order_acquire)) return;
  Lock lock(a.mutex);
  if (a.ended) return;
  // Twice through two paths (rooted above, and below): once is enough.
  if (!a.dependents.empty() && a.dependents.back() == &t) return;
  a.dependents.push_back(&t);
  t.blockers.fetch_add(1);
}

std::size_t RootQueue::queue(Task task) {
  Tree& t = *task.tree;
  {
    Lock lock(t.mutex);
    t.waiting.emplace(std::move(task));
  }
  // The adding thread's own count goes: ready now unless it waits.
  if (t.blockers.fetch_sub(1) == 1) {
    std::optional<Task> now;
    {
      Lock lock(t.mutex);
      now = std::move(t.waiting);
      t.waiting.reset();
    }
    if (now) {
      push_ready(std::move(*now));
      return ready();
    }
  }
  return 0;
}

namespace {

// The heap's order: the earliest tree on top.
bool later(const Task& a, const Task& b) { return a.tree->index > b.tree->index; }

}  // namespace

void RootQueue::push_ready(Task task) {
  {
    Lock lock(mutex_);
    ready_.push_back(std::move(task));
    std::push_heap(ready_.begin(), ready_.end(), later);
  }
  // Claimable once it is in.
  ready_count_.fetch_add(1, std::memory_order_release);
}

std::optional<Task> RootQueue::take() {
  // A claim on one ready root first: a look without the lock when none is.
  std::size_t n = ready_count_.load(std::memory_order_acquire);
  do {
    if (n == 0) return std::nullopt;
  } while (!ready_count_.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel, std::memory_order_acquire));
  Lock lock(mutex_);
  assert(!ready_.empty() && "a root claimed that is not in the queue");
  std::pop_heap(ready_.begin(), ready_.end(), later);
  std::optional<Task> t(std::move(ready_.back()));
  ready_.pop_back();
  return t;
}

std::optional<Task> RootQueue::task_ended(Tree& tree, std::size_t& queued) {
  queued = 0;
  if (tree.tasks.fetch_sub(1, std::memory_order_acq_rel) != 1) return std::nullopt;
  assert(tree.blockers.load() == 0 && "a tree ended that had not started");
  std::vector<Tree*> dependents;
  {
    Lock lock(tree.mutex);
    tree.ended = true;
    tree.ended_seen.store(true, std::memory_order_release);
    dependents.swap(tree.dependents);
  }
  std::optional<Task> first;
  for (Tree* d : dependents) {
    if (d->blockers.fetch_sub(1) != 1) continue;
    std::optional<Task> now;
    {
      Lock lock(d->mutex);
      now = std::move(d->waiting);
      d->waiting.reset();
    }
    assert(now && "a root ready before it was queued");
    if (!first) {
      first = std::move(now);
    } else {
      push_ready(std::move(*now));
      ++queued;
    }
  }
  return first;
}

}  // namespace corvane
