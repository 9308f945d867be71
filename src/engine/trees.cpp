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

  Lock lock(mutex_);
  std::vector<Tree*> blockers;
  // An earlier tree rooted here or above: the last one not ended at each.
  for (const Key& k : t.lineage)
    if (const auto it = rooted_.find(k); it != rooted_.end()) blockers.push_back(it->second);
  // An earlier tree below this root (or at it).
  if (const auto it = containing_.find(t.lineage.front()); it != containing_.end()) {
    std::vector<Tree*>& inside = it->second;
    std::erase_if(inside, [](const Tree* a) { return a->ended; });
    // Those rooted here too wait for each other: the last of them is
    // rooted_'s, and stands for all.
    for (Tree* a : inside)
      if (a->lineage.front() != t.lineage.front()) blockers.push_back(a);
  }
  std::sort(blockers.begin(), blockers.end());
  blockers.erase(std::unique(blockers.begin(), blockers.end()), blockers.end());
  for (Tree* a : blockers) {
    assert(!a->ended && a->index < t.index);
    a->dependents.push_back(&t);
  }
  t.blockers = blockers.size();
  rooted_[t.lineage.front()] = &t;
  for (const Key& k : t.lineage) containing_[k].push_back(&t);
  return t;
}

std::size_t RootQueue::queue(Task task) {
  Tree& t = *task.tree;
  Lock lock(mutex_);
  if (t.blockers == 0) {
    ready_.emplace(t.index, std::move(task));
    ready_count_.store(ready_.size(), std::memory_order_release);
  } else {
    t.waiting.emplace(std::move(task));
  }
  return ready_.size();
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

std::size_t RootQueue::task_ended(Tree& tree) {
  if (tree.tasks.fetch_sub(1, std::memory_order_acq_rel) != 1) return 0;
  Lock lock(mutex_);
  assert(!tree.ended && tree.blockers == 0 && "a tree ended that had not started");
  tree.ended = true;
  if (!tree.lineage.empty()) {
    if (const auto it = rooted_.find(tree.lineage.front()); it != rooted_.end() && it->second == &tree)
      rooted_.erase(it);
  }
  std::size_t ready = 0;
  for (Tree* d : tree.dependents) {
    assert(d->blockers != 0);
    if (--d->blockers == 0 && d->waiting) {
      ready_.emplace(d->index, std::move(*d->waiting));
      ready_count_.store(ready_.size(), std::memory_order_release);
      d->waiting.reset();
      ++ready;
    }
  }
  tree.dependents.clear();
  return ready;
}

}  // namespace corvane
