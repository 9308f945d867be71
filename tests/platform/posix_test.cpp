// What the file-system layer promises on POSIX systems beyond the common
// contract: descriptors, the lock and the order in which a temporary file
// gets it and its name, mount points by mount id, and never following a
// link.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "child.hpp"
#include "contract.hpp"
#include "in_process.hpp"
#include "seccomp.hpp"
#include "support.hpp"

namespace corvane::platform {
namespace {

using testing::Offers;
using testing::offers_only;
using testing::refuse;

using testing::Countdown;
using testing::Meddler;

// How many of this process's descriptors are open, or with `path`, open
// on the file `path`.
int open_descriptors(const std::string& path = {}) {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (path.empty()) {
      ++n;
      continue;
    }
    char link[4096];
    const std::string fd = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t len = ::readlink(fd.c_str(), link, sizeof link);
    n += len > 0 && std::string_view(link, static_cast<std::size_t>(len)) == path;
  }
  ::closedir(d);
  return n;
}

// Whether another open file description can take the lock of `path` now.
bool lock_is_free(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

class Posix : public Contract {
 protected:
  // Four runs at once, two of them binding *.foo as well, over 400
  // directories each holding a.sln and b.foo, in rounds, each run a process
  // of its own (filtered to offer only `offers`, where there is one). With
  // `bound`, every directory starts with a binding file that holds another
  // provider's section. Whichever run puts its binding file in place first,
  // none may put one in place that lacks another run's section: every
  // directory ends with the other provider's section (where it had one),
  // [a.sln] and [b.foo], every run with status 0 and no error line, and no
  // temporary file is left. Prints the figures.
  void side_by_side(std::optional<Offers> offers, bool bound, const char* label);
};

void Posix::side_by_side(std::optional<Offers> offers, bool bound, const char* label) {
  const fs::path& root = root_;
  constexpr int dirs = 400, runs = 4, rounds = 3;
  const std::string other = "[Other.sln]\r\nSCC_Aux_Path=\"OTHER#x\"\r\nSCC_Project_Name=Other\r\n";
  const std::string expected = std::string(testing::kBindingHeader) + (bound ? other : "") + testing::section("a.sln") +
                               testing::section("b.foo");
  SCOPED_TRACE(label);
  long lost = 0, failed = 0, error_lines = 0, left = 0;
  for (int round = 0; round < rounds; ++round) {
    clear();
    for (int i = 0; i < dirs; ++i) {
      const fs::path d = root / ("d" + std::to_string(i / 40)) / ("e" + std::to_string(i % 40));
      testing::write_file(d / "a.sln");
      testing::write_file(d / "b.foo");
      if (bound) testing::write_file(d / kBinding, std::string(testing::kBindingHeader) + other);
    }
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<testing::Child> started;
    for (int r = 0; r < runs; ++r) {
      testing::ChildSpec spec;
      spec.body = [&, r] {
        ::close(go[1]);
        std::string said;
        char c;
        (void)!::read(go[0], &c, 1);  // all at once: the parent closes its end
        if (offers) {
          if (!refuse(*offers)) said = "skip system calls cannot be filtered here";
          else if (std::string why; !offers_only(*offers, root, why)) said = "skip " + why;
        }
        if (said.empty()) {
          std::vector<std::string> args = {"-q", "-j", "4"};
          if (r % 2 == 1) args.insert(args.end(), {"-x", "foo"});
          args.insert(args.end(), {"1666", "ann", "ws", root.string()});
          const testing::RunResult res = testing::run_in_process(args);
          said = std::to_string(res.status) + " " + std::to_string(testing::lines_of(res.err).size()) + " " +
                 res.err.substr(0, 300);
        }
        (void)!::write(STDOUT_FILENO, said.data(), said.size());
        return 0;
      };
      started.emplace_back(spec);
      ASSERT_TRUE(started.back().started()) << started.back().error();
    }
    ::close(go[0]);
    ::close(go[1]);
    for (testing::Child& child : started) {
      const testing::RunResult res = child.finish();
      const std::string said = res.out + res.err;
      if (said.rfind("skip ", 0) == 0) GTEST_SKIP() << said.substr(5);
      std::istringstream in(said);
      int code = -1, errors = -1;
      in >> code >> errors;
      EXPECT_EQ(code, 0) << said;
      EXPECT_EQ(errors, 0) << said;
      failed += code != 0;
      error_lines += errors;
    }
    long found = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const std::string n = e.path().filename().string();
      if (is_temp_file_name(n) || is_unlocked_temp_file_name(n)) ++left;
      if (n != kBinding) continue;
      ++found;
      if (testing::read_file(e.path()) != expected) ++lost;
    }
    lost += dirs - found;
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(left, 0);
  std::printf("figure: %s: %d runs side by side (two with -x foo), %d rounds over %d %s directories: "
              "%ld binding files lacking a section, %ld runs failed, %ld error lines, %ld temporary files left\n",
              label, runs, rounds, dirs, bound ? "bound" : "new", lost, failed, error_lines, left);
}

// Runs `body` in a child process (testing::Child), which writes what it
// finds wrong into `say` (empty: all went well) or returns 3 with the reason
// to skip. Returns the exit status and what the child said (on either of
// its outputs).
template <typename Body>
std::pair<int, std::string> in_child(Body body) {
  testing::ChildSpec spec;
  spec.body = [&] {
    std::string said;
    const int code = body(said);
    (void)!::write(STDOUT_FILENO, said.data(), said.size());
    return code != 0 ? code : said.empty() ? 0 : 1;
  };
  const testing::RunResult r = testing::run_child(spec);
  return {r.status, r.out + r.err};
}

// Every descriptor that an operation opens is closed again, also when a
// step fails.
TEST_F(Posix, NoOperationLeavesADescriptorOpen) {
  if (open_descriptors() < 0) GTEST_SKIP() << "/proc/self/fd is not there to count descriptors";
  put(kBinding, "old");
  fs::create_directory(root_ / "sub");
  put("MSSCC~0STALE", "partial");
  const int before = open_descriptors();
  for (long k = 0; k < 24; ++k) {
    Countdown faults(k);
    FileSystem fs(&faults);
    Directory sub;
    Listing listing;
    std::string content;
    FileInfo info;
    (void)fs.open_subdirectory(dir_, "sub", sub);
    (void)fs.list_directory(dir_, listing);
    (void)fs.read_file(dir_, kBinding, content, info);
    (void)fs.replace_file(dir_, kBinding, "new " + std::to_string(k), &info);
    (void)fs.replace_file(dir_, "NEW.SCC", "new", nullptr);
    (void)fs.remove_file(dir_, "NEW.SCC");
    (void)fs.remove_stale_temp_file(dir_, "MSSCC~0STALE");
    sub.close();
    EXPECT_EQ(open_descriptors(), before) << "failing at k=" << k << " (" << faults.failed_op << ")";
  }
}

// The order that keeps runs side by side from taking each other's files:
// the file is locked before it carries its temporary name, and holds the
// lock while it carries it. On Linux it has no name at all until then.
TEST_F(Posix, ATemporaryFileIsLockedBeforeItCarriesItsName) {
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "replacing" : "creating");
    FileInfo info = binding_file_case(existing);
    Meddler meddler;
    std::vector<std::string> seen;
    auto look = [&](Op step) {
      return [&, step] {
        for (const std::string& n : entries()) {
          if (n == kBinding) continue;
          const bool free = lock_is_free(root_ / n);
          seen.push_back(std::string(op_name(step)) + ": " + n + (free ? " unlocked" : " locked"));
        }
      };
    };
    for (Op step : {Op::create, Op::lock, Op::write, Op::flush, Op::rename}) meddler.at(step, path(kBinding), look(step));
    FileSystem fs(&meddler);
    Status s = fs.replace_file(dir_, kBinding, "new", existing ? &info : nullptr);
    ASSERT_TRUE(s.ok()) << s.reason;
    ASSERT_EQ(seen.size(), 3u) << ::testing::PrintToString(seen);
    // Nothing in the directory yet when the lock is taken; then the one
    // temporary file, locked.
    for (const std::string& line : seen) {
      EXPECT_NE(line.find(": MSSCC~"), std::string::npos) << line;
      EXPECT_NE(line.find(" locked"), std::string::npos) << line;
      EXPECT_EQ(line.rfind("create", 0), std::string::npos) << line;
      EXPECT_EQ(line.rfind("lock", 0), std::string::npos) << line;
    }
    EXPECT_EQ(get(kBinding), "new");
  }
}

// Nothing is reached through a link: a binding file, a subdirectory or a
// temporary file that is a link is neither read, entered nor removed, and
// a FIFO named as the binding file is never opened for reading (which
// would block).
TEST_F(Posix, NoLinkIsFollowedAndNoFifoOpened) {
  const fs::path outside = root_ / "outside";
  fs::create_directory(outside);
  testing::write_file(outside / "target", "outside");
  fs::create_symlink(outside / "target", root_ / kBinding);
  fs::create_directory_symlink(outside, root_ / "linked");
  fs::create_symlink(outside / "target", root_ / "MSSCC~LINK01");
  ASSERT_EQ(::mkfifo((root_ / "FIFO.SCC").c_str(), 0600), 0) << std::strerror(errno);

  std::string content;
  FileInfo info;
  EXPECT_EQ(fs_.read_file(dir_, kBinding, content, info).code, Errc::not_regular);
  EXPECT_EQ(fs_.read_file(dir_, "FIFO.SCC", content, info).code, Errc::not_regular);
  Directory linked;
  EXPECT_EQ(fs_.open_subdirectory(dir_, "linked", linked).code, Errc::skipped);
  EXPECT_FALSE(linked.is_open());
  EXPECT_TRUE(fs_.remove_stale_temp_file(dir_, "MSSCC~LINK01").ok());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root_ / "MSSCC~LINK01")));
  EXPECT_EQ(get("outside/target"), "outside");
}

// A bind mount of the same file system is a mount point as much as
// another file system is: its mount id tells it, where the device does
// not. Made in a mount namespace of the test's own (root only), so that
// nothing outside the test sees it.
TEST_F(Posix, ABindMountOfTheSameFileSystemIsNotEntered) {
  if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  const fs::path outside = root_ / "outside";
  const fs::path tree = root_ / "tree";
  fs::create_directories(outside);
  fs::create_directories(tree / "sub");
  put("outside/App.sln", "");
  put("tree/Top.sln", "");
  testing::ChildSpec spec;
  spec.body = [&] {
    // The child: its own mount namespace, the bind mount, then the walk.
    auto say = [&](const std::string& what, int code) {
      (void)!::write(STDOUT_FILENO, what.data(), what.size());
      ::_exit(code);
    };
    if (::unshare(CLONE_NEWNS) != 0) say(std::string("unshare: ") + std::strerror(errno), 3);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      say(std::string("making the mounts private: ") + std::strerror(errno), 3);
    if (::mount(outside.c_str(), (tree / "sub").c_str(), nullptr, MS_BIND, nullptr) != 0)
      say(std::string("mount --bind: ") + std::strerror(errno), 3);
    struct stat a {}, b {};
    ::stat(tree.c_str(), &a);
    ::stat((tree / "sub").c_str(), &b);
    if (a.st_dev != b.st_dev) say("the bind mount has a device of its own", 1);
    FileSystem fs;
    Directory top, sub;
    if (!fs.open_root(tree.string(), top).ok()) say("cannot open the tree", 1);
    Status s = fs.open_subdirectory(top, "sub", sub);
    if (s.code != Errc::skipped) say("the bind mount was opened: " + s.reason, 1);
    testing::RunResult r = testing::run_in_process({"1666", "ann", "ws", tree.string()});
    if (r.status != 0 || !r.err.empty()) say("the run failed: " + r.err, 1);
    if (::access((outside / kBinding).c_str(), F_OK) == 0) say("the run wrote into the bind mount", 1);
    if (::access((tree / kBinding).c_str(), F_OK) != 0) say("the run did not bind the tree", 1);
    return 0;
  };
  const testing::RunResult r = testing::run_child(spec);
  const std::string said = r.out + r.err;
  ASSERT_EQ(r.signal, 0) << said;
  if (r.status == 3) GTEST_SKIP() << "no mount namespace of the test's own: " << said;
  EXPECT_EQ(r.status, 0) << said;
  EXPECT_FALSE(there("outside/MSSCCPRJ.SCC"));
}

// Where the file system makes no unnamed files, the temporary file is made
// under a name that no sweep takes ("MSSCC-" and six characters), locked,
// and only then renamed to its MSSCC~ name, never over a file that holds
// that name already.
TEST_F(Posix, WithoutUnnamedFilesATemporaryFileIsStillLockedBeforeItCarriesItsName) {
  put("MSSCC~TAKEN1", "another run's");
  const int held = ::open((root_ / "MSSCC~TAKEN1").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  auto [code, said] = in_child([&](std::string& say) {
    if (!refuse(Offers::no_unnamed_files)) {
      say = "system calls cannot be filtered here";
      return 3;
    }
    if (!offers_only(Offers::no_unnamed_files, root_, say)) return 3;
    for (bool existing : {true, false}) {
      const std::string how = existing ? "replacing: " : "creating: ";
      fs::remove(root_ / kBinding);
      FileInfo info;
      if (existing) {
        put(kBinding, "old");
        std::string read;
        if (!fs_.read_file(dir_, kBinding, read, info).ok()) say += how + "cannot read\n";
      }
      // The first name drawn is the one another run holds.
      struct FirstTaken : Meddler {
        int drawn = 0;
        void choose_temp_name(std::string& n) override {
          if (drawn++ == 0) n = "MSSCC~TAKEN1";
        }
      } meddler;
      std::vector<std::string> seen;
      auto look = [&](Op step) {
        return [&, step] {
          for (const std::string& n : entries()) {
            if (n == kBinding || n == "MSSCC~TAKEN1") continue;
            // Another run's sweep, at this very moment.
            (void)FileSystem().remove_stale_temp_file(dir_, n);
            seen.push_back(std::string(op_name(step)) + " " + n.substr(0, 6) + (there(n) ? "" : " removed") +
                           (lock_is_free(root_ / n) ? " unlocked" : " locked"));
          }
        };
      };
      for (Op step : {Op::lock, Op::write, Op::rename}) meddler.at(step, path(kBinding), look(step));
      FileSystem fs(&meddler);
      Status s = fs.replace_file(dir_, kBinding, "new", existing ? &info : nullptr);
      if (!s.ok()) say += how + s.reason + "\n";
      if (get(kBinding) != "new") say += how + "the file holds " + get(kBinding) + "\n";
      const std::vector<std::string> expected = {"lock MSSCC- unlocked", "write MSSCC~ locked", "rename MSSCC~ locked"};
      if (seen != expected) say += how + "seen " + ::testing::PrintToString(seen) + "\n";
      if (meddler.drawn != 2) say += how + std::to_string(meddler.drawn) + " names drawn\n";
      if (get("MSSCC~TAKEN1") != "another run's") say += how + "the taken name was replaced\n";
      if (entries() != std::set<std::string>{kBinding, "MSSCC~TAKEN1"})
        say += how + "left " + ::testing::PrintToString(entries()) + "\n";
    }
    return 0;
  });
  ::close(held);
  if (code == 3) GTEST_SKIP() << said;
  EXPECT_EQ(code, 0) << said;
  EXPECT_EQ(said, "");
}

// A binding file read with a hold stays locked against other runs until the
// hold is released; a run that waits for it while another replaces the
// file reads the replacement, not the file it opened first, and one that
// another removes meanwhile is not found.
TEST_F(Posix, AHeldFileIsLockedAndTheFileThatTheNameNamesOnceHeldIsRead) {
  put(kBinding, "first");
  FileInfo info;
  std::string read;
  {
    FileHold hold;
    ASSERT_TRUE(fs_.read_file(dir_, kBinding, read, info, &hold).ok());
    EXPECT_TRUE(hold.held());
    EXPECT_EQ(read, "first");
    EXPECT_FALSE(lock_is_free(root_ / kBinding));
    hold.release();
    EXPECT_TRUE(lock_is_free(root_ / kBinding));
  }
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed while waited for" : "replaced while waited for");
    put(kBinding, "old");
    // Another run holds the file; the read waits for it.
    const int other = ::open((root_ / kBinding).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    Status s;
    FileHold hold;
    std::thread reader([&] { s = fs_.read_file(dir_, kBinding, read, info, &hold); });
    // Once the reader has the file open (and so waits for its lock), the
    // file is replaced or removed under it.
    const std::string target = (root_ / kBinding).string();
    while (open_descriptors(target) < 2) std::this_thread::yield();
    if (removed) {
      fs::remove(root_ / kBinding);
    } else {
      put("next", "new");
      fs::rename(root_ / "next", root_ / kBinding);
    }
    ::close(other);
    reader.join();
    if (removed) {
      EXPECT_EQ(s.code, Errc::not_found) << s.reason;
    } else {
      ASSERT_TRUE(s.ok()) << s.reason;
      EXPECT_EQ(read, "new");
      EXPECT_TRUE(hold.held());
    }
  }
}

// Runs side by side over new directories on a file system that offers
// less and less: without unnamed files, without hard links, without
// renameat2's RENAME_NOREPLACE. Before, where neither hard links nor
// unnamed files were there, a plain rename put a new file in place over
// one that another run had made meanwhile, and [b.foo] was missing in up
// to a third of the directories, every run ending with status 0.
TEST_F(Posix, RunsSideBySideLoseNothingWhateverTheFileSystemOffers) {
  for (Offers offers : {Offers::no_unnamed_files, Offers::no_links, Offers::no_rename_noreplace}) {
    const char* label = offers == Offers::no_unnamed_files ? "no unnamed files"
                        : offers == Offers::no_links     ? "no unnamed files, no hard links"
                                                         : "no unnamed files, no hard links, no RENAME_NOREPLACE";
    side_by_side(offers, false, label);
    if (HasFatalFailure() || IsSkipped()) return;
  }
}

// Runs side by side over directories whose binding files exist: each run
// holds the file it read until its edit of it is in place, and one that
// another run replaced meanwhile is read again, so that no run puts in
// place an edit of an older file. Before, each run read the file, edited
// it and renamed its version over whatever another had written meanwhile:
// about a third of the sections were lost, every run ending with status 0.
TEST_F(Posix, RunsSideBySideOverBoundDirectoriesKeepEverySection) {
  side_by_side(std::nullopt, true, "this file system");
  if (HasFatalFailure() || IsSkipped()) return;
  side_by_side(Offers::no_links, true, "no unnamed files, no hard links");
}

}  // namespace
}  // namespace corvane::platform
