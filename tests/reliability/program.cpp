/*
 * Holds the path of the binary under test, which main takes from the command line before any test
 * runs, and builds from it the child process that each fixture run starts.
 */
#include "program.hpp"

#include <cstdio>
#include <string_view>

namespace corvane::reliability {

namespace {
std::string configured;
}  // namespace

const std::string& binary() { return configured; }

void ProgramTest::SetUp() {
  // The assertion returns from here, so without a path no scratch tree is set up and the test body
  // does not run.
  ASSERT_FALSE(binary().empty()) << "no --binary= given";
  TreeTest::SetUp();
}

testing::ChildSpec ProgramTest::spec(const std::vector<std::string>& args, const std::string& cwd) const {
  testing::ChildSpec s;
  s.argv = {binary()};
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  s.cwd = at(cwd);
  return s;
}

RunResult ProgramTest::run(const std::vector<std::string>& args, const std::string& cwd) const {
  return testing::run_child(spec(args, cwd));
}

RunResult ProgramTest::bind(const std::vector<std::string>& dirs, const std::string& cwd) const {
  std::vector<std::string> args = {testing::kPort, testing::kUser, testing::kClient};
  args.insert(args.end(), dirs.begin(), dirs.end());
  return run(args, cwd);
}

fs::path ProgramTest::copy_binary_to(const fs::path& dir) const {
  const fs::path copy = dir / fs::path(binary()).filename();
  // Throws if the copy already exists, so call this once per directory.
  fs::copy_file(binary(), copy);
  fs::permissions(copy, fs::perms::all);
  return copy;
}

}  // namespace corvane::reliability

// The suite's entry: --binary=PATH after GoogleTest's own options.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already taken its own options out of argv.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // The prefix is 9 characters: "--binary=/x" stores "/x". A repeated option overwrites the
    // earlier one.
    if (a.substr(0, 9) == "--binary=") {
      corvane::reliability::configured = std::string(a.substr(9));
    } else {
      std::fprintf(stderr, "corvane_reliability_process: unknown argument %s\n", argv[i]);
      return 64;
    }
  }
  return RUN_ALL_TESTS();
}
