// Faults that the system itself produces, where the machine allows them: a
// full file system (blocks, then inodes), a read-only file system or bind
// mount, and permissions that an unprivileged user runs into. Each case
// checks the exit status, the error lines, and that no binding file lost a
// byte and no temporary file stayed behind.
//
// Mounts are made in a mount namespace of the test process's own, so that
// they vanish with it; where that is not permitted the test says why and is
// skipped. (A directory that an unprivileged user cannot list is covered by
// the end-to-end suite.)
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "harness.hpp"
#include "support.hpp"

namespace corvane::reliability {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::kAux;
using testing::kClient;
using testing::kPort;
using testing::kUser;
using testing::Lines;
using testing::lines_of;
using testing::new_binding_file;
const std::string kHeader(testing::kBindingHeader);

const std::string aux_line = std::string("SCC_Aux_Path=") + kAux + "\r\n";
const std::string stale_binding = std::string(kHeader) + "[App.sln]\r\nSCC_Aux_Path=\"Q9SCC#stale##ann##ws\"\r\n" +
                                  "[Other.sln]\r\nkeep=" + std::string(20000, 'x') + "\r\n";

Lines sorted_lines(const std::string& text) {
  Lines lines = lines_of(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

using testing::stale_temp_name;
using testing::temp_files_below;

class RealFaults : public e2e::E2E {
 protected:
  void TearDown() override {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
      if (::umount2(it->c_str(), MNT_DETACH) != 0) ADD_FAILURE() << "umount " << *it << ": " << std::strerror(errno);
    E2E::TearDown();
  }

  // corvane run by the unprivileged user, from a copy that the user may
  // run, in the tree with the connection values.
  RunResult run_unprivileged(std::vector<std::string> args = {}) const {
    args.insert(args.end(), {kPort, kUser, kClient});
    testing::ChildSpec s = spec(args);
    // A copy where the unprivileged user may run it, made once.
    const fs::path copy = root_ / fs::path(s.argv[0]).filename();
    s.argv[0] = (fs::exists(copy) ? copy : copy_binary_to(root_)).string();
    s.unprivileged = true;
    return testing::run_child(s);
  }

  // Empty when mounting is possible here; otherwise why not.
  static std::string private_mounts() {
    static std::string why_not = [] {
      if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace of its own: ") + std::strerror(errno);
      if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
      return std::string();
    }();
    return why_not;
  }

  // Mounts, or returns why it could not.
  std::string mount_at(const std::string& rel, const char* type, const char* source, unsigned long flags,
                       const char* options) {
    const fs::path p = at(rel);
    if (::mount(source, p.c_str(), type, flags, options) != 0)
      return std::string("mount ") + (type ? type : "--bind") + " on " + p.string() + ": " + std::strerror(errno);
    if (!(flags & MS_REMOUNT)) mounts_.push_back(p.string());
    return {};
  }

  std::vector<std::string> mounts_;

  // Every file of the tree as it was, the binding files included.
  static void expect_unchanged(const Snapshot& before, const Snapshot& after, const std::string& what) {
    for (const auto& [rel, content] : before.files) {
      auto it = after.files.find(rel);
      ASSERT_NE(it, after.files.end()) << what << ": " << rel << " is gone";
      EXPECT_EQ(it->second.first, content.first) << what << ": " << rel;
    }
    for (const auto& [rel, content] : after.files)
      EXPECT_TRUE(before.files.count(rel)) << what << ": " << rel << " appeared";
  }
};

// Fills the file system of `dir` until it has no room left: in blocks (one
// big file) or in inodes (empty files).
void fill_blocks(const fs::path& dir) {
  int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::string chunk(4096, 'f');
  while (::write(fd, chunk.data(), chunk.size()) > 0) {
  }
  EXPECT_EQ(errno, ENOSPC);
  std::string one(1, 'f');
  while (::write(fd, one.data(), 1) > 0) {
  }
  ::close(fd);
}
void fill_inodes(const fs::path& dir) {
  for (int i = 0;; ++i) {
    int fd = ::open((dir / ("filler" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      EXPECT_EQ(errno, ENOSPC);
      return;
    }
    ::close(fd);
  }
}

struct FullCase {
  const char* what;
  const char* options;
  std::function<void(const fs::path&)> fill;
};

TEST_F(RealFaults, AFullFileSystemFailsTheWritesAndLosesNothing) {
  if (std::string why = private_mounts(); !why.empty()) GTEST_SKIP() << why;
  const FullCase cases[] = {
      {"no block left", "size=64k,nr_inodes=64,mode=0777", fill_blocks},
      {"no inode left", "size=1m,nr_inodes=16,mode=0777", fill_inodes},
  };
  for (const FullCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* d : {"full", "ok"}) fs::remove_all(at(d));
    make_dir("full");
    if (std::string why = mount_at("full", "tmpfs", "tmpfs", 0, c.options); !why.empty()) GTEST_SKIP() << why;
    write("full/old/App.sln");
    write("full/old/MSSCCPRJ.SCC", stale_binding);
    write("full/new/B.sln");
    write("ok/C.sln");
    c.fill(at("full"));
    Snapshot before = snapshot();
    // A mount point inside the tree is not entered.
    RunResult inside = bind({}, "");
    EXPECT_EQ(inside.status, 0) << inside.err;
    EXPECT_EQ(inside.out.find("full"), std::string::npos) << inside.out;
    fs::remove(at("ok/MSSCCPRJ.SCC"));
    // As a root it is walked.
    RunResult r = bind({"full", "ok"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(sorted_lines(r.err), (std::vector<std::string>{
                                       "corvane: full/new/MSSCCPRJ.SCC: No space left on device",
                                       "corvane: full/old/MSSCCPRJ.SCC: No space left on device",
                                   }));
    Snapshot after = snapshot();
    EXPECT_EQ(after.files["ok/MSSCCPRJ.SCC"].first, new_binding_file({"C.sln"}));
    after.files.erase("ok/MSSCCPRJ.SCC");
    expect_unchanged(before, after, c.what);
    EXPECT_EQ(temp_files_below(tree_), std::vector<fs::path>{});
    ASSERT_EQ(::umount2(at("full").c_str(), 0), 0) << std::strerror(errno);
    mounts_.pop_back();
  }
}

TEST_F(RealFaults, AReadOnlyFileSystemIsReportedAndLeftAsItIs) {
  if (std::string why = private_mounts(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* what;
    bool tmpfs;  // a file system of its own, remounted read-only; else a read-only bind mount
  };
  for (const Case& c : {Case{"read-only bind mount", false}, Case{"read-only tmpfs", true}}) {
    SCOPED_TRACE(c.what);
    for (const char* d : {"ro", "ok"}) fs::remove_all(at(d));
    make_dir("ro");
    if (c.tmpfs) {
      if (std::string why = mount_at("ro", "tmpfs", "tmpfs", 0, "size=1m,mode=0777"); !why.empty()) GTEST_SKIP() << why;
    }
    write("ro/old/App.sln");
    write("ro/old/MSSCCPRJ.SCC", stale_binding);
    write("ro/new/B.sln");
    write("ro/current/C.sln");
    write("ro/current/MSSCCPRJ.SCC", new_binding_file({"C.sln"}));
    const std::string stale = stale_temp_name();
    write("ro/tidy/D.sln");
    write("ro/tidy/MSSCCPRJ.SCC", new_binding_file({"D.sln"}));
    write("ro/tidy/" + stale, "partial");
    write("ok/E.sln");
    std::string why;
    if (c.tmpfs) {
      why = mount_at("ro", nullptr, nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
    } else {
      why = mount_at("ro", nullptr, at("ro").c_str(), MS_BIND, nullptr);
      if (why.empty()) why = mount_at("ro", nullptr, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
    }
    if (!why.empty()) GTEST_SKIP() << why;
    Snapshot before = snapshot();
    // A mount of its own: walked as a root, not from the tree above it.
    RunResult r = bind({"ro", "ok"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(sorted_lines(r.err), (std::vector<std::string>{
                                       "corvane: ro/new/MSSCCPRJ.SCC: Read-only file system",
                                       "corvane: ro/old/MSSCCPRJ.SCC: read-only: open it for edit in Tandrell, or make it writable (clear its read-only attribute), then run corvane again",
                                   }));
    Snapshot after = snapshot();
    EXPECT_EQ(after.files["ok/MSSCCPRJ.SCC"].first, new_binding_file({"E.sln"}));
    after.files.erase("ok/MSSCCPRJ.SCC");
    expect_unchanged(before, after, c.what);
    EXPECT_EQ(temp_files_below(tree_), std::vector<fs::path>{tree_.string() + "/ro/tidy/" + stale});
    ASSERT_EQ(::umount2(at("ro").c_str(), 0), 0) << std::strerror(errno);
    mounts_.pop_back();
  }
}

// What an unprivileged user meets in a tree that root owns: each directory
// below is one case, with its mode (and its binding file's), and the error
// lines it must give.
struct PermissionCase {
  const char* dir;
  const char* what;
  fs::perms dir_mode;
  std::optional<std::string> binding;  // the binding file's content, if any
  fs::perms binding_mode;
  std::vector<std::string> errors;     // relative to the tree
};

TEST_F(RealFaults, WhatAnUnprivilegedUserMayNotDoIsReportedAndChangesNothing) {
  if (std::string why; !testing::can_run_unprivileged(why)) GTEST_SKIP() << why;
  using P = fs::perms;
  const P rw_all = P::owner_read | P::owner_write | P::group_read | P::group_write | P::others_read | P::others_write;
  const P open_dir = P::all;
  const P no_write = P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec;
  const P list_only = P::owner_all | P::group_read | P::others_read;  // readable, not searchable
  const std::string stale = stale_temp_name();
  const std::vector<PermissionCase> cases = {
      {"unreadable", "a binding file that the user cannot read", open_dir, stale_binding, P::owner_read | P::owner_write,
       {"corvane: ./unreadable/MSSCCPRJ.SCC: Permission denied"}},
      {"nowrite", "a directory that the user cannot write, with a binding file to update", no_write, stale_binding,
       rw_all, {"corvane: ./nowrite/MSSCCPRJ.SCC: Permission denied"}},
      {"nocreate", "a directory that the user cannot write, without a binding file", no_write, std::nullopt, P::none,
       {"corvane: ./nocreate/MSSCCPRJ.SCC: Permission denied"}},
      {"sticky", "a sticky directory whose binding file belongs to root", open_dir | P::sticky_bit, stale_binding,
       rw_all, {"corvane: ./sticky/MSSCCPRJ.SCC: cannot keep the file's owner and group: Operation not permitted"}},
      {"nosearch", "a directory that the user can list but not enter", list_only, stale_binding, rw_all,
       {"corvane: ./nosearch/MSSCCPRJ.SCC: Permission denied", "corvane: ./nosearch/sub: Permission denied"}},
      // Left without a word: it may not be corvane's.
      {"tidy", "a stale temporary file in a directory that the user cannot write", no_write,
       new_binding_file({"App.sln"}), rw_all, {}},
  };
  std::vector<std::string> expected_errors;
  for (const PermissionCase& c : cases) {
    const std::string d = c.dir;
    write(d + "/App.sln");
    if (c.binding) {
      write(d + "/MSSCCPRJ.SCC", *c.binding);
      fs::permissions(at(d + "/MSSCCPRJ.SCC"), c.binding_mode);
    }
    if (d == "nosearch") write(d + "/sub/B.sln");
    if (d == "tidy") write(d + "/" + stale, "partial");
    expected_errors.insert(expected_errors.end(), c.errors.begin(), c.errors.end());
  }
  write("ok/C.sln");
  Snapshot before = snapshot();
  for (const PermissionCase& c : cases) fs::permissions(at(c.dir), c.dir_mode);

  // A dry run tells what an access check and the reads can know: all but
  // the owner that cannot be kept and the stale file that a dry run leaves.
  RunResult dry = run_unprivileged({"-n"});
  std::vector<std::string> dry_errors;
  for (const PermissionCase& c : cases)
    if (std::string_view(c.dir) != "sticky" && std::string_view(c.dir) != "tidy")
      dry_errors.insert(dry_errors.end(), c.errors.begin(), c.errors.end());
  std::sort(dry_errors.begin(), dry_errors.end());
  EXPECT_EQ(dry.status, 2) << dry.err;
  EXPECT_EQ(sorted_lines(dry.err), dry_errors);
  // Only the file that the run creates is one that it would create.
  EXPECT_NE(dry.out.find("Summary: would create 1 binding file, would update 1, 1 already current; 5 errors\n"),
            std::string::npos)
      << dry.out;
  EXPECT_EQ(dry.out.find("Would create new binding file: ./nocreate/"), std::string::npos) << dry.out;
  EXPECT_EQ(dry.out.find("Would update binding file: ./nowrite/"), std::string::npos) << dry.out;
  EXPECT_EQ(snapshot().files, before.files);

  RunResult r = run_unprivileged();
  for (const PermissionCase& c : cases) fs::permissions(at(c.dir), fs::perms::all);

  EXPECT_EQ(r.status, 2) << r.err;
  std::sort(expected_errors.begin(), expected_errors.end());
  EXPECT_EQ(sorted_lines(r.err), expected_errors);
  Snapshot after = snapshot();
  EXPECT_EQ(after.files["ok/MSSCCPRJ.SCC"].first, new_binding_file({"C.sln"}));
  after.files.erase("ok/MSSCCPRJ.SCC");
  expect_unchanged(before, after, "unprivileged run");
  EXPECT_EQ(temp_files_below(tree_), std::vector<fs::path>{tree_.string() + "/tidy/" + stale});
}

// A file of the temporary form that another user planted in a shared
// sticky directory, and one in a directory that the user may not write:
// neither can be removed by the user, and neither fails the run, which
// binds the tree, says nothing and ends with status 0. Before, every run
// of every other user failed there ("cannot remove stale temporary file:
// Operation not permitted", status 2).
TEST_F(RealFaults, AStaleTemporaryFileThatTheUserMayNotRemoveIsLeftAndFailsNoRun) {
  if (std::string why; !testing::can_run_unprivileged(why)) GTEST_SKIP() << why;
  const std::string stale = stale_temp_name();
  write("shared/App.sln");
  write("shared/" + stale, "another user's");
  write("closed/B.sln");
  write("closed/MSSCCPRJ.SCC", new_binding_file({"B.sln"}));
  write("closed/" + stale, "partial");
  fs::permissions(at("shared"), fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(at("closed"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);

  RunResult r = run_unprivileged();
  fs::permissions(at("closed"), fs::perms::all);

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testing::read_file(at("shared/" + stale)), "another user's");
  EXPECT_EQ(testing::read_file(at("shared/MSSCCPRJ.SCC")), new_binding_file({"App.sln"}));
  EXPECT_EQ(temp_files_below(tree_),
            (std::vector<fs::path>{tree_.string() + "/closed/" + stale, tree_.string() + "/shared/" + stale}));
}

// Binding files in directories that the unprivileged user owns, where
// renaming over a file is allowed: only the file itself stands in the way.
// One of root's that the user may read but not write is read-only to the
// user; one of another user's that anyone may write could be replaced only
// by a file of the user's own, since the user cannot give it the old owner,
// and so is not replaced either.
TEST_F(RealFaults, ABindingFileOfAnotherUserInTheUsersOwnDirectoryIsNotReplaced) {
  std::string why;
  if (!testing::can_run_unprivileged(why)) GTEST_SKIP() << why;
  struct Case {
    const char* dir;
    uid_t owner;  // and group
    mode_t mode;
    std::string error;
  };
  const Case cases[] = {
      {"roots", 0, 0644, "corvane: ./roots/MSSCCPRJ.SCC: read-only: open it for edit in Tandrell, or make it writable (clear its read-only attribute), then run corvane again"},
      {"foreign", 12345, 0666,
       "corvane: ./foreign/MSSCCPRJ.SCC: cannot keep the file's owner and group: Operation not permitted"},
  };
  std::vector<std::string> expected_errors;
  for (const Case& c : cases) {
    const std::string d = c.dir;
    write(d + "/App.sln");
    write(d + "/MSSCCPRJ.SCC", stale_binding);
    ASSERT_EQ(::chown(at(d + "/MSSCCPRJ.SCC").c_str(), c.owner, c.owner), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(at(d + "/MSSCCPRJ.SCC").c_str(), c.mode), 0) << std::strerror(errno);
    ASSERT_EQ(::chown(at(d).c_str(), testing::kUnprivilegedId, testing::kUnprivilegedId), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(at(d).c_str(), 0755), 0) << std::strerror(errno);
    expected_errors.push_back(c.error);
  }
  Snapshot before = snapshot();

  RunResult r = run_unprivileged();

  EXPECT_EQ(r.status, 2) << r.err;
  std::sort(expected_errors.begin(), expected_errors.end());
  EXPECT_EQ(sorted_lines(r.err), expected_errors);
  expect_unchanged(before, snapshot(), "unprivileged run");
  for (const Case& c : cases) {
    struct stat st;
    ASSERT_EQ(::lstat(at(std::string(c.dir) + "/MSSCCPRJ.SCC").c_str(), &st), 0) << c.dir;
    EXPECT_EQ(st.st_uid, c.owner) << c.dir;
    EXPECT_EQ(st.st_gid, c.owner) << c.dir;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.dir;
  }
  EXPECT_EQ(temp_files_below(tree_), std::vector<fs::path>{});
}

}  // namespace
}  // namespace corvane::reliability
