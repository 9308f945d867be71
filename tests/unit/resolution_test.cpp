// Resolution through its callbacks: the client runs (the fake one, found on
// PATH), nothing is walked.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <stdlib.h>

#include <string>
#include <vector>

#include "repository/repository.hpp"
#include "support.hpp"

namespace corvane {
namespace {

using namespace std::string_literals;

class Resolution : public ::testing::Test {
 protected:
  void SetUp() override {
    old_path_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", CORVANE_FAKE_Q9_DIR, 1);
    ::setenv("FAKE_Q9_LOG", (dir_ / "log").c_str(), 1);
    ::setenv("FAKE_Q9_OUTPUT", (dir_ / "output").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    for (const char* v : {"FAKE_Q9_LOG", "FAKE_Q9_OUTPUT", "FAKE_Q9_STATUS"}) ::unsetenv(v);
  }
  void script(const std::string& output, const char* status = "0") {
    testing::write_file(dir_ / "output", output);
    ::setenv("FAKE_Q9_STATUS", status, 1);
  }
  testing::ScratchDir dir_{"resolution"};
  std::string old_path_;
  std::vector<std::string> dirs_;
  std::vector<std::string> failures_;
  ResolutionCallbacks callbacks_{[this](std::string_view d) { dirs_.emplace_back(d); },
                                 [this](std::string_view m) { failures_.emplace_back(m); }};
};

TEST_F(Resolution, HandsOverEachLocalDirectoryAndEachFailure) {
  script(
      "//depot/a/... //ws/a/... /home/ann/a/...\n"
      "-//depot/gone/... //ws/gone/... /home/ann/gone/...\n"
      "//depot/b c/... //ws/b c/... /home/ann lee/b c/...\r\n"
      "//depot/n/... //ws/n/... /home/x\0y/...\n"s,
      "3");
  const std::vector<std::string> paths = {"//depot/a/...", "//depot/b c/..."};
  resolve_repository_paths(paths, 64, callbacks_);
  // Untrimmed: trimming is the caller's.
  EXPECT_EQ(dirs_, (std::vector<std::string>{"/home/ann/a/...", "/home/ann lee/b c/..."}));
  EXPECT_EQ(failures_, (std::vector<std::string>{
                           "q9 where named a directory holding a NUL character, not walked: /home/x",
                           "q9 where exited with status 3"}));
  EXPECT_EQ(testing::read_file(dir_ / "log"), "run\narg where\narg //depot/a/...\narg //depot/b c/...\n");
}

TEST_F(Resolution, AClientThatIsNowhereIsOneFailure) {
  ::setenv("PATH", dir_.path().c_str(), 1);
  resolve_repository_paths({"//depot/..."}, 12, callbacks_);
  EXPECT_TRUE(dirs_.empty());
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0].rfind("cannot run q9: ", 0), 0u) << failures_[0];
}

}  // namespace
}  // namespace corvane
#endif
