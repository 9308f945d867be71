// Temporary files that a killed corvane left behind: a later run removes
// the regular files of the temporary form that no live run holds (and of
// the unlocked form, once older than a run keeps one), in the directories
// whose binding files it handles, and leaves everything else alone. Names are drawn at random; one that is taken is never made free.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.hpp"
#include "child.hpp"
#include "hooks.hpp"
#include "in_process.hpp"
#include "seccomp.hpp"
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
  // old_file and old_held: changed last an hour before the unlocked form's age.
  enum Kind { file, held, directory, link, fifo, old_file, old_held };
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
      // The unlocked form: a file under it is not held until it is locked
      // and renamed, so only an old one is a killed run's.
      {"the unlocked form, left long ago", bound + "MSSCC-0LEFT3", old_file, true},
      {"the unlocked form beside current bindings, left long ago", current + "MSSCC-0LEFT4", old_file, true},
      {"the unlocked form, of a moment ago", bound + "MSSCC-0LIVE1", file, false},
      {"the unlocked form, old but held", bound + "MSSCC-0LIVE2", old_held, false},
      {"the unlocked form in lower case, left long ago", bound + "MSSCC-00a0b0", old_file, false},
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
      case old_file:
      case old_held: {
        write(c.rel, "partial");
        const struct timespec old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - platform::unlocked_temp_age - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), old, 0), 0) << c.rel;
        if (c.kind == old_held) hold(c.rel);
        break;
      }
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
  EXPECT_EQ(read_file(root_ / bound / "MSSCC-0LIVE2"), "partial");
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

// Runs killed with SIGKILL at random moments where the file system makes
// no unnamed files (O_TMPFILE refused by a seccomp filter): a temporary
// file is then made under the unlocked form, locked and renamed, and a run
// killed before the rename leaves one of that form, which no run took
// before (22 after six rounds as root, 15 after three as an unprivileged
// user). Once older than a run keeps one (the test sets their times back),
// the next run removes every one of them, and those of the temporary form
// too. The delays come from a seeded generator (CORVANE_KILL_SEED replays).
class KilledWithoutUnnamedFiles : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) root_.keep();
  }

  // A run in a child process (testing::Child) with the filter, as the
  // unprivileged user when `user` is not 0 (it is testing::kUnprivilegedId):
  // killed after `delay`, or left to finish without one. Returns the
  // status (128 + signal), 99 when the filter cannot be set, -1 when the
  // child cannot be started.
  int run(unsigned user, std::optional<std::chrono::microseconds> delay) {
    testing::ChildSpec spec;
    spec.out = spec.err = testing::Stream::to_null();
    spec.unprivileged = user != 0;
    spec.body = [&] {
      if (!testing::refuse(testing::Offers::no_unnamed_files)) return 99;
      const testing::RunResult r = testing::run_in_process({"-q", "-j", "4", "1666", "ann", "ws", root_.path().string()});
      return r.status == 0 && r.err.empty() ? 0 : 1;
    };
    testing::Child child(spec);
    if (!child.started()) {
      ADD_FAILURE() << child.error();
      return -1;
    }
    if (delay) {
      std::this_thread::sleep_for(*delay);
      child.signal(SIGKILL);
    }
    return child.finish().status;
  }

  struct Left {
    long temp = 0;      // MSSCC~ and six characters
    long unlocked = 0;  // MSSCC- and six characters
  };
  Left left() const {
    Left l;
    for (const auto& e : fs::recursive_directory_iterator(root_.path())) {
      const std::string n = e.path().filename().string();
      l.temp += platform::is_temp_file_name(n);
      l.unlocked += platform::is_unlocked_temp_file_name(n);
    }
    return l;
  }

  // Sets the times of every temporary file back past the unlocked form's
  // age, as if the next run came a day later.
  void age_temporary_files() const {
    const struct timespec old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 24 * 3600, 0}};
    for (const auto& e : fs::recursive_directory_iterator(root_.path())) {
      const std::string n = e.path().filename().string();
      if (platform::is_temp_file_name(n) || platform::is_unlocked_temp_file_name(n)) {
        EXPECT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), old, AT_SYMLINK_NOFOLLOW), 0) << e.path();
      }
    }
  }

  void rounds(unsigned user, int at_least, int most, const char* label) {
    const char* s = std::getenv("CORVANE_KILL_SEED");
    const std::uint64_t seed = s ? std::strtoull(s, nullptr, 10) : 20261226;
    std::mt19937_64 rng(seed ^ user);
    for (int i = 0; i < 300; ++i) {
      const fs::path d = root_ / ("d" + std::to_string(i / 30)) / ("e" + std::to_string(i % 30));
      testing::write_file(d / "A.sln");
      testing::write_file(d / "B.vcproj");
    }
    if (user != 0) {
      for (const auto& e : fs::recursive_directory_iterator(root_.path())) {
        ASSERT_EQ(::lchown(e.path().c_str(), user, user), 0);
      }
      ASSERT_EQ(::chown(root_.path().c_str(), user, user), 0);
    }
    auto remove_binding_files = [&] {
      std::vector<fs::path> files;
      for (const auto& e : fs::recursive_directory_iterator(root_.path()))
        if (e.path().filename() == "MSSCCPRJ.SCC") files.push_back(e.path());
      for (const fs::path& f : files) fs::remove(f);
    };
    // How long a whole run takes sets the range of the delays.
    remove_binding_files();
    const auto t0 = std::chrono::steady_clock::now();
    const int calibration = run(user, std::nullopt);
    if (calibration == 99) GTEST_SKIP() << "system calls cannot be filtered here";
    ASSERT_EQ(calibration, 0) << label << ": the run without a kill";
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    std::uniform_int_distribution<long long> delay(0, std::max<long long>(span.count(), 1000));
    int r = 0, killed = 0;
    for (; r < at_least || (left().unlocked == 0 && r < most); ++r) {
      remove_binding_files();
      killed += run(user, std::chrono::microseconds(delay(rng))) == 128 + SIGKILL;
    }
    const Left after_kills = left();
    age_temporary_files();
    remove_binding_files();
    EXPECT_EQ(run(user, std::nullopt), 0) << label << ": the run after";
    const Left after_run = left();
    std::printf("figure: %s, no unnamed files: %d rounds (%d runs killed; seed %llu): %ld temporary files left "
                "(%ld of the unlocked form); after they aged, the next run left %ld\n",
                label, r, killed, static_cast<unsigned long long>(seed), after_kills.temp + after_kills.unlocked,
                after_kills.unlocked, after_run.temp + after_run.unlocked);
    EXPECT_GT(after_kills.unlocked, 0) << "no killed run left a file of the unlocked form";
    EXPECT_EQ(after_run.temp + after_run.unlocked, 0);
  }

  testing::ScratchDir root_{"killed-unnamed"};
};

TEST_F(KilledWithoutUnnamedFiles, TheNextRunRemovesWhatKilledRunsLeft) { rounds(0, 6, 40, "root"); }

TEST_F(KilledWithoutUnnamedFiles, TheNextRunRemovesWhatKilledRunsLeftAsAnUnprivilegedUser) {
  std::string why;
  if (!testing::can_run_unprivileged(why)) GTEST_SKIP() << why;
  rounds(testing::kUnprivilegedId, 3, 40, "an unprivileged user");
}

}  // namespace
}  // namespace corvane
