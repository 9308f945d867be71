/*
 * Gives each test a fresh scratch directory with the tree inside it, and resolves relative paths
 * through at(). Permissions are set explicitly after each creation, because the umask would
 * otherwise narrow them.
 */
#include "tree.hpp"

namespace corvane::testing {

void TreeTest::SetUp() {
  scratch_.emplace("tree");
  root_ = scratch_->path();
  fs::permissions(root_, fs::perms::all);
  tree_ = root_ / "tree";
  fs::create_directory(tree_);
  fs::permissions(tree_, fs::perms::all);
}

void TreeTest::TearDown() {
  // keep() must come before reset(), which destroys the ScratchDir and with it the directory.
  if (HasFailure() && scratch_) scratch_->keep();
  scratch_.reset();
}

fs::path TreeTest::at(const std::string& rel) const { return rel.empty() ? tree_ : tree_ / rel; }

void TreeTest::make_dir(const std::string& rel) {
  fs::path p;
  for (const fs::path& part : fs::path(rel)) {
    p /= part;
    // create_directory returns true only for a new directory, so one that exists keeps the
    // permissions a test gave it. For "a/b", "a" is made first, then "a/b".
    if (fs::create_directory(at(p.generic_string()))) fs::permissions(at(p.generic_string()), fs::perms::all);
  }
}

void TreeTest::write(const std::string& rel, const std::string& bytes) {
  const fs::path p = at(rel);
  const std::string parent = fs::path(rel).parent_path().generic_string();
  if (!parent.empty()) make_dir(parent);
  write_file(p, bytes);
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                         fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
}

std::string TreeTest::read(const std::string& rel) const { return read_file(at(rel)); }

bool TreeTest::exists(const std::string& rel) const {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(at(rel), ec));
}

TreeTest::Snapshot TreeTest::snapshot() const {
  Snapshot s;
  for (const auto& e : fs::recursive_directory_iterator(tree_, fs::directory_options::skip_permission_denied)) {
    // is_regular_file follows links, hence the separate test for them.
    if (!e.is_regular_file() || e.is_symlink()) continue;
    const std::string rel = fs::relative(e.path(), tree_).generic_string();
    s.files[rel] = {read(rel), fs::last_write_time(e.path())};
  }
  return s;
}

}  // namespace corvane::testing
