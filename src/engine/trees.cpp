#include "engine/trees.hpp"

#include <algorithm>
#include <cassert>
#include <string>

namespace corvane {

Tree& RootQueue::add_tree(std::string_view root, bool find_lineage) {
  trees_.reserve(trees_.size() + 1);
  Tree& t = *trees_.emplace_back(std::make_unique<Tree>());
  t.index = trees_.size() - 1;
  if (!find_lineage) return t;
  const std::string spelled(root);
  if (const auto known = by_spelling_.find(spelled); known != by_spelling_.end()) {
    t.lineage = known->second;
  } else {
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
  // An earlier tree below this root. Those rooted here too wait for each
  // other: the last of them is rooted_'s, and stands for all.
  if (const auto it = containing_.find(t.lineage.front()); it != containing_.end()) {
    std::vector<Tree*>& inside = it->second;
    std::erase_if(inside, [](const Tree* a) { return a->ended_seen.load(std::memory_order_acquire); });
    for (Tree* a : inside)
      if (a->lineage.front() != t.lineage.front()) wait_for(t, *a);
  }
  for (const Key& k : t.lineage) containing_[k].push_back(&t);
  rooted_[t.lineage.front()] = &t;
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

void RootQueue::push_ready(Task task) {
  Lock lock(mutex_);
  const std::size_t index = task.tree->index;
  ready_.emplace(index, std::move(task));
  ready_count_.store(ready_.size(), std::memory_order_release);
}

std::optional<Task> RootQueue::take() {
  if (ready_count_.load(std::memory_order_acquire) == 0) return std::nullopt;
  Lock lock(mutex_);
  if (ready_.empty()) return std::nullopt;
  auto first = ready_.begin();
  std::optional<Task> t(std::move(first->second));
  ready_.erase(first);
  ready_count_.store(ready_.size(), std::memory_order_release);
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
