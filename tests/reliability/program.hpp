// The reliability tests of the built program (native): the binary under
// test, from the suite's command line (--binary=PATH), and a fixture that
// runs it on a scratch tree as a child process.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child.hpp"
#include "support.hpp"
#include "tree.hpp"

namespace corvane::reliability {

namespace fs = std::filesystem;
using testing::RunResult;

// The program under test.
const std::string& binary();

class ProgramTest : public testing::TreeTest {
 protected:
  void SetUp() override;

  // What a run of the program with `args` in `cwd` (relative to the tree)
  // starts: standard input /dev/null, both outputs into pipes.
  testing::ChildSpec spec(const std::vector<std::string>& args, const std::string& cwd = "") const;
  // Runs it.
  RunResult run(const std::vector<std::string>& args, const std::string& cwd = "") const;
  // The same with the three standard connection values first and `dirs`.
  RunResult bind(const std::vector<std::string>& dirs = {}, const std::string& cwd = "") const;

  // A copy of the binary under test in the directory `dir`, which every
  // user may run; returns its path.
  fs::path copy_binary_to(const fs::path& dir) const;
};

}  // namespace corvane::reliability
