// Resolution through its callbacks: the client runs (the fake one, found on
// PATH), nothing is walked. On both builds: the Windows one starts the
// client with its own command line and search (under Wine, in the tests).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "repository/repository.hpp"
#include "support.hpp"

namespace corvane {
namespace {

using namespace std::string_literals;
using testing::operator+;

#ifdef _WIN32
constexpr bool windows = true;
#else
constexpr bool windows = false;
#endif

void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

void unset_env(const char* name) {
#ifdef _WIN32
  ::_putenv_s(name, "");  // an empty value removes it
#else
  ::unsetenv(name);
#endif
}

// The directory of the fake client, as this build's programs name it: a
// path of the host is reached under Wine through its drive Z:.
std::string fake_q9_dir() {
  std::string dir = CORVANE_FAKE_Q9_DIR;
  if (windows) {
    if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;
    for (char& c : dir)
      if (c == '/') c = '\\';
  }
  return dir;
}

class Resolution : public ::testing::Test {
 protected:
  void SetUp() override {
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    set_env("PATH", fake_q9_dir());
    set_env("FAKE_Q9_LOG", (dir_ / "log").string());
    set_env("FAKE_Q9_OUTPUT", (dir_ / "output").string());
  }
  void TearDown() override {
    set_env("PATH", old_path_);
    for (const char* v : {"FAKE_Q9_LOG", "FAKE_Q9_OUTPUT", "FAKE_Q9_STATUS"}) unset_env(v);
  }
  void script(const std::string& output, const char* status = "0") {
    testing::write_file(dir_ / "output", output);
    set_env("FAKE_Q9_STATUS", status);
  }
  // A local directory of this platform's form.
  static std::string local(const std::string& posix, const std::string& win) { return windows ? win : posix; }

  testing::ScratchDir dir_{"resolution"};
  std::string old_path_;
  std::vector<std::string> dirs_;
  std::vector<std::string> origins_;  // the repository path of each directory's line
  std::vector<std::string> failures_;
  ResolutionCallbacks callbacks_{[this](std::string_view d, std::string_view r) {
                                   dirs_.emplace_back(d);
                                   origins_.emplace_back(r);
                                 },
                                 [this](std::string_view m) { failures_.emplace_back(m); }};
};

TEST_F(Resolution, HandsOverEachLocalDirectoryAndEachFailure) {
  const std::string a = local("/home/ann/a/...", "C:\\ws\\a\\...");
  const std::string bc = local("/home/ann lee/b c/...", "C:\\Users\\Ann Lee\\b c\\...");
  const std::string gone = local("/home/ann/gone/...", "C:\\ws\\gone\\...");
  const std::string nul_dir = local("/home/x", "C:\\x");
  script("//depot/a/... //ws/a/... " + a + "\n" + "-//depot/gone/... //ws/gone/... " + gone + "\n" +
             "//depot/b c/... //ws/b c/... " + bc + "\r\n" + "//depot/n/... //ws/n/... " + nul_dir + "\0y/...\n"s,
         "3");
  const std::vector<std::string> paths = {"//depot/a/...", "//depot/b c/..."};
  resolve_repository_paths(paths, 64, callbacks_);
  // Untrimmed: trimming is the caller's.
  EXPECT_EQ(dirs_, (std::vector<std::string>{a, bc}));
  EXPECT_EQ(origins_, (std::vector<std::string>{"//depot/a/...", "//depot/b c/..."}));
  EXPECT_EQ(failures_, (std::vector<std::string>{
                           "q9 where named a directory holding a NUL character, not walked: " + nul_dir,
                           "q9 where exited with status 3"}));
  const testing::Lines log = testing::lines_of(testing::read_file(dir_ / "log"));
  const testing::Lines args = {"run", "arg where", "arg //depot/a/...", "arg //depot/b c/..."};
  if (windows) {
    // The client's command line, quoted as the C runtime reads it back.
    EXPECT_EQ(log, args + testing::Lines{"cmdline q9 where  //depot/a/... \"//depot/b c/...\""});
  } else {
    EXPECT_EQ(log, args);
  }
}

TEST_F(Resolution, ARepositoryPathThatNoLineMapsIsAFailureAfterTheRest) {
  const std::string a = local("/ws/a/...", "C:\\ws\\a\\...");
  // The client says on its standard error that the second path is not in
  // the client view, and prints an excluding line for the third.
  script("//Depot/A //ws/a/... " + a + "\n" + "-//depot/c/... //ws/c/... " + a + "\n");
  const std::vector<std::string> paths = {"//depot/a/...", "//depot/b/...", "//depot/c/..."};
  resolve_repository_paths(paths, 48, callbacks_);
  // "//Depot/A" is "//depot/a/..." as the server may spell it.
  EXPECT_EQ(dirs_, (std::vector<std::string>{a}));
  EXPECT_EQ(failures_, (std::vector<std::string>{
                           "//depot/b/...: no local directory in the client view (q9 where reported none)",
                           "//depot/c/...: no local directory in the client view (q9 where reported none)"}));
}

TEST_F(Resolution, AClientEndedByAnExceptionIsToldByItsStatusInHexadecimal) {
  if (!windows) GTEST_SKIP() << "a Windows client's exit status; a POSIX one is ended by a signal";
  script("", "3221225477");
  resolve_repository_paths({"//depot/..."}, 12, callbacks_);
  EXPECT_EQ(failures_, (std::vector<std::string>{"q9 where was ended by exception 0xC0000005"}));
}

TEST_F(Resolution, AClientThatIsNowhereIsOneFailure) {
  set_env("PATH", dir_.path().string());
  resolve_repository_paths({"//depot/..."}, 12, callbacks_);
  EXPECT_TRUE(dirs_.empty());
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0].rfind("cannot run q9: ", 0), 0u) << failures_[0];
}

}  // namespace
}  // namespace corvane
