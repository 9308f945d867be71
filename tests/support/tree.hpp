// A test fixture that owns a scratch tree: files written and read by
// paths relative to it, a snapshot of everything in it, and its times set
// back. The directory is kept when the test failed, for a look.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "support.hpp"

namespace corvane::testing {

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Paths relative to the test's tree, written with '/'. Everything that
  // these make is open to every user, so that an unprivileged run can
  // write there.
  fs::path at(const std::string& rel) const;
  void make_dir(const std::string& rel);
  void write(const std::string& rel, const std::string& bytes = "");
  std::string read(const std::string& rel) const;
  bool exists(const std::string& rel) const;

  // Every regular file below the tree with its bytes and modification time.
  struct Snapshot {
    std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
  };
  Snapshot snapshot() const;

  // Sets every time in the tree a year back (see age()): a snapshot taken
  // after it shows any later write, without a wait for the clock.
  void age_tree() const { age(tree_); }

  fs::path root_;  // the test's own directory; the tree is root_/"tree"
  fs::path tree_;

 private:
  std::optional<ScratchDir> scratch_;  // root_, kept when the test failed
};

}  // namespace corvane::testing
