// The process's limits, for real: a hard limit of open descriptors over a
// tree deeper than it, and a limit of processes that refuses the walk's
// threads to an unprivileged user. Either makes the walk smaller, never a
// failure: the output, the status and the files are those of -j 1 without
// the limit.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "child.hpp"
#include "harness.hpp"
#include "support.hpp"

namespace corvane::reliability {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::kClient;
using testing::kPort;
using testing::kUser;
using testing::lines_of;
using Result = RunResult;

// Makes `levels` nested directories "d" below `dir`, through descriptors
// (the paths grow longer than a path may be), with a project file every
// `every` levels.
void make_chain(const fs::path& dir, int levels, int every) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  for (int i = 0; i < levels; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << "level " << i << ": " << std::strerror(errno);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0) << std::strerror(errno);
    fd = next;
    if (i % every == 0) {
      const std::string name = "P" + std::to_string(i) + ".sln";
      const int f = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(f, 0);
      ::close(f);
    }
  }
  ::close(fd);
}

// Removes what is below the open directory `fd`, depth first through
// descriptors, and closes it.
void remove_below(int fd) {
  std::vector<std::string> dirs, files;
  DIR* d = ::fdopendir(fd);
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    (e->d_type == DT_DIR ? dirs : files).push_back(n);
  }
  const int dfd = ::dirfd(d);
  for (const std::string& f : files) ::unlinkat(dfd, f.c_str(), 0);
  for (const std::string& s : dirs) {
    const int sub = ::openat(dfd, s.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (sub >= 0) remove_below(sub);
    ::unlinkat(dfd, s.c_str(), AT_REMOVEDIR);
  }
  ::closedir(d);
}

class Limits : public e2e::E2E {
 protected:
  void TearDown() override {
    // Deeper than a path reaches: std::filesystem could not remove it.
    remove_below(::open(tree_.c_str(), O_RDONLY | O_DIRECTORY));
    E2E::TearDown();
  }

  // corvane (`program`) with `args`, under `prefix` (what sets a limit),
  // in the tree, as root or as the unprivileged user.
  Result run_under(const std::vector<std::string>& prefix, const std::string& program,
                   const std::vector<std::string>& args, bool unprivileged = false) {
    testing::ChildSpec spec;
    spec.argv = prefix;
    spec.argv.push_back(program);
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = tree_;
    // LeakSanitizer (the tests' build) checks at exit on a thread of its
    // own, which a limit of processes refuses too.
    spec.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    spec.unprivileged = unprivileged;
    return testing::run_child(spec);
  }

  // A dry run's progress lines as a run prints them, saying what is done
  // rather than what would be; the summary at the end left out.
  static std::string as_done(std::string text) {
    text.resize(text.rfind("Summary: "));
    const std::pair<std::string, std::string> wordings[] = {
        {"Would create new binding file: ", "Creating new binding file: "},
        {"Would write binding for: ", "Writing binding for: "},
    };
    for (const auto& [dry, done] : wordings)
      for (std::size_t at = text.find(dry); at != std::string::npos; at = text.find(dry, at))
        text.replace(at, dry.size(), done);
    return text;
  }

  static void expect_same(const Result& got, const Result& want, const std::string& what) {
    EXPECT_EQ(got.status, want.status) << what << "\n" << got.err.substr(0, 2000);
    EXPECT_EQ(got.out, want.out) << what;
    EXPECT_EQ(got.err, want.err) << what;
  }
};

TEST_F(Limits, ATreeDeeperThanTheDescriptorLimitIsBoundWholeAtEveryJobs) {
  // 16 chains of 150 levels and one of 2,000, under a hard limit of 1,024
  // descriptors: more directories on the way down than the process may
  // hold open.
  for (int i = 0; i < 16; ++i) {
    make_dir("w" + std::to_string(i));
    make_chain(at("w" + std::to_string(i)), 150, 30);
  }
  make_dir("deep");
  make_chain(at("deep"), 2000, 100);
  const std::vector<std::string> dry = {"--dry-run", kPort, kUser, kClient};
  const Result one = run_under({}, e2e::target().binary, {"-j1", "--dry-run", kPort, kUser, kClient});
  ASSERT_EQ(one.status, 0) << one.err.substr(0, 2000);
  ASSERT_EQ(lines_of(one.out).size(), 2u * (16 * 5 + 20) + 1)
      << "a binding file and a binding per project file, and the summary";
  const std::vector<std::string> limit = {"/usr/bin/prlimit", "--nofile=1024:1024", "--"};
  for (const char* jobs : {"-j1", "-j8", "-j64", "-j256"}) {
    expect_same(run_under(limit, e2e::target().binary, {jobs, "--dry-run", kPort, kUser, kClient}), one,
                std::string("under 1,024 descriptors, ") + jobs);
  }
  // Written for real with the default jobs: nothing is left for a check.
  const Result written = run_under(limit, e2e::target().binary, {kPort, kUser, kClient});
  EXPECT_EQ(written.status, 0) << written.err.substr(0, 2000);
  // What the dry run said it would do, done.
  EXPECT_EQ(written.out, as_done(one.out) + "Summary: 100 binding files created, 0 updated, 0 already current; 0 errors\n");
  const Result check = run_under({}, e2e::target().binary, {"--check", kPort, kUser, kClient});
  EXPECT_EQ(check.status, 0) << check.out.substr(0, 2000);
  EXPECT_EQ(check.out, "");
}

TEST_F(Limits, ThreadsThatCannotBeStartedLeaveTheWalkWithThoseItHas) {
  std::string why;
  if (!testing::can_run_unprivileged(why)) GTEST_SKIP() << why;
  // Wide at every level, so that the walk wants its workers.
  for (int a = 0; a < 8; ++a)
    for (int b = 0; b < 8; ++b) {
      write("a" + std::to_string(a) + "/b" + std::to_string(b) + "/P.sln");
      make_dir("a" + std::to_string(a) + "/b" + std::to_string(b) + "/c");
    }
  const fs::path copy = copy_binary_to(root_);
  const auto nproc = [](const std::string& n) {
    return std::vector<std::string>{"/usr/bin/prlimit", "--nproc=" + n + ":" + n, "--"};
  };
  // The limit bites: the user may not start a second process.
  const Result probe = run_under(nproc("1"), "/bin/sh", {"-c", "/bin/true || exit 3"}, true);
  if (probe.status != 3 && probe.status != 2)
    GTEST_SKIP() << "a limit of one process does not keep the unprivileged user from starting another (status "
                 << probe.status << "): other processes of that user, or no such limit here";
  const Result one = run_under({}, copy.string(), {"-j1", "--dry-run", kPort, kUser, kClient}, true);
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(lines_of(one.out).size(), 2u * 64 + 1);
  // One process and no thread; two or four threads of sixteen.
  for (const char* n : {"1", "3", "5"}) {
    expect_same(run_under(nproc(n), copy.string(), {"-j16", "--dry-run", kPort, kUser, kClient}, true), one,
                std::string("at most ") + n + " threads");
  }
}

}  // namespace
}  // namespace corvane::reliability
