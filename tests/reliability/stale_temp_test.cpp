// Temporary files that a killed corvane left behind: a later run removes
// the regular files of the temporary form that no live run holds, in the
// directories whose binding files it handles, and leaves everything else
// alone. Names are drawn at random; one that is taken is never made free.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "hooks.hpp"
#include "in_process.hpp"
#include "support.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::stale_temp_name;

class StaleTempFiles : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int fd : held_) ::close(fd);
    if (HasFailure()) root_.keep();
  }
  void write(const std::string& rel, const std::string& bytes = "") { testing::write_file(root_ / rel, bytes); }
  // Holds `rel` locked as a live writer does.
  void hold(const std::string& rel) {
    const int fd = ::open((root_ / rel).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << rel;
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << rel;
    held_.push_back(fd);
  }
  int bind(const platform::FileSystem& fs, std::string& err, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-j1"};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const char* a : {"1666", "ann", "ws"}) args.push_back(a);
    args.push_back(root_.path().string());
    testing::RunResult r = testing::run_in_process(args, fs);
    err = r.err;
    return r.status;
  }
  testing::ScratchDir root_{"stale"};
  std::vector<int> held_;
};

TEST_F(StaleTempFiles, OnlyRegularFilesThatNoRunHoldsGoAndOnlyInBoundDirectories) {
  enum Kind { file, held, directory, link, fifo };
  struct Case {
    std::string what;
    std::string rel;
    Kind kind;
    bool removed;
  };
  const std::string bound = "new/";        // gets a new binding file
  const std::string current = "current/";  // bindings already current: nothing written
  const std::vector<Case> cases = {
      {"a left file beside a new binding file", bound + "MSSCC~0LEFT0", file, true},
      {"a left file beside current bindings", current + "MSSCC~0LEFT1", file, true},
      {"the file of a run that still writes it", bound + "MSSCC~0LIVE0", held, false},
      {"lower-case characters", bound + "MSSCC~00a0b0", file, false},
      {"seven characters", bound + "MSSCC~0000001", file, false},
      {"a directory of that form", bound + "MSSCC~00DIR0", directory, false},
      {"a link of that form", bound + "MSSCC~0LINK0", link, false},
      {"a pipe of that form", bound + "MSSCC~0FIFO0", fifo, false},
      {"in a directory without project files", "plain/MSSCC~0LEFT2", file, false},
  };
  write(bound + "App.sln");
  write(current + "Up.sln");
  write(current + "MSSCCPRJ.SCC", testing::section("Up.sln"));
  write("plain/readme.txt");
  for (const Case& c : cases) {
    const fs::path p = root_ / c.rel;
    switch (c.kind) {
      case file: write(c.rel, "partial"); break;
      case held: write(c.rel, "partial"); hold(c.rel); break;
      case directory: fs::create_directories(p); break;
      case link: fs::create_symlink("App.sln", p); break;
      case fifo: ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << c.rel; break;
    }
  }
  platform::FileSystem fs;
  std::string err;
  EXPECT_EQ(bind(fs, err), 0) << err;
  EXPECT_EQ(err, "");
  for (const Case& c : cases) {
    std::error_code ec;
    EXPECT_EQ(!fs::exists(fs::symlink_status(root_ / c.rel, ec)), c.removed) << c.what << ": " << c.rel;
  }
  EXPECT_TRUE(fs::is_regular_file(root_ / bound / "MSSCCPRJ.SCC"));
  EXPECT_EQ(read_file(root_ / bound / "MSSCC~0LIVE0"), "partial");
}

// Draws the same name for the first `times` tries, as two runs whose random
// sources agree would.
struct SameName : platform::Hooks {
  bool before(platform::Op, std::string_view) override { return false; }
  std::string name;
  int times = 0;
  int asked = 0;
  void choose_temp_name(std::string& n) override {
    ++asked;
    if (times > 0) {
      --times;
      n = name;
    }
  }
};

TEST_F(StaleTempFiles, ANameThatAnotherRunHoldsIsNeitherTakenNorRemoved) {
  write("App.sln");
  write("MSSCCPRJ.SCC", "[Other.sln]\r\nk=v\r\n");
  const std::string taken = "MSSCC~SHARED";
  write(taken, "another run's partial content");
  hold(taken);
  SameName faults;
  faults.name = taken;
  faults.times = 3;
  platform::FileSystem fs(&faults);
  std::string err;
  EXPECT_EQ(bind(fs, err), 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(faults.asked, 4);  // three collisions, then a name of its own
  EXPECT_EQ(read_file(root_ / taken), "another run's partial content");
  const std::string bound = read_file(root_ / "MSSCCPRJ.SCC");
  EXPECT_EQ(bound.rfind("[Other.sln]\r\nk=v\r\n", 0), 0u) << bound;
  EXPECT_NE(bound.find("[App.sln]\r\nSCC_Aux_Path=\"Q9SCC#1666##ann##ws\"\r\n"), std::string::npos) << bound;
  // Once its writer is gone, a later run takes it for stale.
  for (int fd : held_) ::close(fd);
  held_.clear();
  platform::FileSystem plain;
  EXPECT_EQ(bind(plain, err), 0) << err;
  EXPECT_FALSE(fs::exists(root_ / taken));
}

TEST_F(StaleTempFiles, AStaleFileThatCannotBeRemovedIsReportedAndTheRestIsDone) {
  const std::string stale = stale_temp_name();
  write("App.sln");
  write(stale, "partial");
  write("b/B.sln");
  // The run opens and lists the root, then removes the stale file before
  // it handles the root's binding file.
  testing::Countdown faults(3);
  platform::FileSystem fs(&faults);
  std::string err;
  const int status = bind(fs, err);
  ASSERT_EQ(faults.failed_op, "remove");
  const std::string path = (root_ / stale).string();
  EXPECT_EQ(faults.failed_path, path);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err, "corvane: " + path + ": cannot remove stale temporary file: injected failure of remove\n");
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(fs::is_regular_file(root_ / "MSSCCPRJ.SCC"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "b/MSSCCPRJ.SCC"));
}

}  // namespace
}  // namespace corvane
