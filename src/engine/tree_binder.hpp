// Binding the project files of whole directory trees: the walk engine's
// entry. What happens is told to an events object (binding/binder.hpp); the
// binder itself prints nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "binding/binder.hpp"
#include "platform/fs.hpp"

namespace corvane {

class TreeBinder {
 public:
  // `fs` is copied for each walking thread; its fault injector, if any, is
  // shared by them.
  TreeBinder(const platform::FileSystem& fs, BindSettings settings, BindEvents& events);
  // Finishes the trees still being walked (finish).
  ~TreeBinder();
  TreeBinder(const TreeBinder&) = delete;
  TreeBinder& operator=(const TreeBinder&) = delete;

  // Walks the tree rooted at `root`, depth first and pre-order: each
  // directory's project files are bound before its subdirectories are
  // entered, and each subdirectory's tree is finished before the next one,
  // all in the order of their names, as NTFS lists them (name_order.hpp),
  // on every file system. Subdirectories whose names begin
  // with "." and links and mount points are not entered; a root that is a
  // link is followed. `display_root_len` leading characters of each path
  // are left out of the shown paths of the events.
  //
  // The trees of the roots added are walked side by side (with more than
  // one job), their events told in the order the roots were added, each
  // tree's after the one before: add_root may return before its tree is
  // done, and tells what is ready of the trees before. `root` is copied.
  void add_root(std::string_view root, std::size_t display_root_len);

  // Walks what is left of the trees added, telling their events; when it
  // returns, every tree added is done and told.
  void finish();

  // One tree, whole: add_root, then finish.
  void bind_tree(std::string_view root, std::size_t display_root_len);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane
