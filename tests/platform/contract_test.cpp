// The contract of the platform's file-system layer (platform/fs.hpp), the
// same on every system: built natively and for Windows, where it runs
// under Wine. What only one system has is in posix_test.cpp and
// windows_test.cpp.
#include "contract.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

namespace corvane::platform {
namespace {

using testing::Countdown;
using testing::Meddler;

TEST_F(Contract, AReplacementHoldsExactlyTheNewBytes) {
  const std::string mib(1 << 20, 'x');
  struct Case {
    const char* what;
    std::string old_bytes, new_bytes;
  };
  const Case cases[] = {
      {"shorter", "a much longer old content\r\n", "short\r\n"},
      {"longer", "old", "a" + mib},
      {"empty", "old", ""},
      {"from empty", "", "[x.sln]\r\n"},
      {"control bytes, kept as they are", "old", std::string("n\0\r\n\x1a\xe9\n\r", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(kBinding, c.old_bytes);
    FileInfo info;
    std::string read;
    ASSERT_TRUE(fs_.read_file(dir_, kBinding, read, info).ok());
    EXPECT_EQ(read, c.old_bytes);
    Status s = fs_.replace_file(dir_, kBinding, c.new_bytes, &info);
    ASSERT_TRUE(s.ok()) << s.reason;
    EXPECT_TRUE(s.leftover.empty()) << s.leftover;
    EXPECT_EQ(get(kBinding), c.new_bytes);
    ASSERT_TRUE(fs_.read_file(dir_, kBinding, read, info).ok());
    EXPECT_EQ(read, c.new_bytes);
    EXPECT_EQ(entries(), std::set<std::string>{kBinding});
  }
}

TEST_F(Contract, AReadOnlyFileIsNeitherReplacedNorRemoved) {
  put(kBinding, "old");
  FileInfo info;
  std::string read;
  ASSERT_TRUE(fs_.read_file(dir_, kBinding, read, info).ok());
  EXPECT_FALSE(info.read_only);
  make_read_only(kBinding);
  ASSERT_TRUE(fs_.read_file(dir_, kBinding, read, info).ok());
  EXPECT_TRUE(info.read_only);
  // Made read-only after it was read: the replacement looks again.
  FileInfo before_change;
  before_change.attributes = info.attributes;
  for (const FileInfo* existing : {&info, &before_change}) {
    Status s = fs_.replace_file(dir_, kBinding, "new", existing);
    EXPECT_EQ(s.code, Errc::read_only) << s.reason;
    EXPECT_TRUE(s.leftover.empty()) << s.leftover;
  }
  Status s = fs_.remove_file(dir_, kBinding);
  EXPECT_EQ(s.code, Errc::read_only) << s.reason;
  EXPECT_EQ(get(kBinding), "old");
  EXPECT_TRUE(is_read_only(kBinding));
  EXPECT_EQ(entries(), std::set<std::string>{kBinding});
}

TEST_F(Contract, AFileAboveTheSizeLimitIsNotRead) {
  struct Case {
    std::uint64_t size;
    Errc code;
  };
  const Case cases[] = {{max_file_size, Errc::ok}, {max_file_size + 1, Errc::too_large}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    put(kBinding, "");
    fs::resize_file(root_ / kBinding, c.size);
    std::string content = "stale";
    FileInfo info;
    Status s = fs_.read_file(dir_, kBinding, content, info);
    EXPECT_EQ(s.code, c.code) << s.reason;
    if (c.code == Errc::too_large) {
      EXPECT_EQ(s.reason, "larger than 16 MiB; left as it is");
    }
    EXPECT_EQ(content.size(), c.code == Errc::ok ? c.size : 0u);
  }
}

TEST_F(Contract, AReplacedFileKeepsWhatItCarried) {
  put(kBinding, "old");
  const std::uint32_t carried = make_distinctive(kBinding);
  Status s = read_and_replace();
  ASSERT_TRUE(s.ok()) << s.reason;
  EXPECT_EQ(get(kBinding), "new");
  EXPECT_EQ(distinctive(kBinding), carried);
}

TEST_F(Contract, ANewFileIsCreatedWritableWithExactlyItsBytes) {
  Status s = fs_.replace_file(dir_, kBinding, "SCC = x\r\n\r\n", nullptr);
  ASSERT_TRUE(s.ok()) << s.reason;
  EXPECT_TRUE(s.leftover.empty()) << s.leftover;
  EXPECT_EQ(get(kBinding), "SCC = x\r\n\r\n");
  EXPECT_FALSE(is_read_only(kBinding));
  EXPECT_EQ(entries(), std::set<std::string>{kBinding});
}

// A file of the name that is there before the new one is put in place,
// whether it was there at the start or appeared while the new one was
// being written, stays as it is, and the caller is told.
TEST_F(Contract, ANewFileNeverOverwritesOneThatAppearedMeanwhile) {
  for (bool before_the_call : {true, false}) {
    SCOPED_TRACE(before_the_call ? "there before the call" : "made while the new file was written");
    clear();
    if (before_the_call) put(kBinding, "theirs");
    Meddler meddler;
    if (!before_the_call) meddler.at(Op::flush, path(kBinding), [&] { put(kBinding, "theirs"); });
    FileSystem meddled(&meddler);
    Status s = meddled.replace_file(dir_, kBinding, "mine", nullptr);
    EXPECT_EQ(s.code, Errc::exists) << s.reason;
    EXPECT_EQ(s.reason, "created by another program meanwhile");
    EXPECT_TRUE(s.leftover.empty());
    EXPECT_EQ(get(kBinding), "theirs");
    EXPECT_EQ(entries(), std::set<std::string>{kBinding});
  }
}

TEST_F(Contract, RemovingAFileNeverRemovesAReadOnlyOne) {
  struct Case {
    const char* name;
    enum { plain, distinctive, read_only, missing } what;
    Errc code;
  };
  const Case cases[] = {
      {"plain.scc", Case::plain, Errc::ok},
      {"distinctive.scc", Case::distinctive, Errc::ok},  // hidden and system on Windows
      {"ro.scc", Case::read_only, Errc::read_only},
      {"missing.scc", Case::missing, Errc::not_found},
  };
  for (const Case& c : cases) {
    if (c.what == Case::missing) continue;
    put(c.name, "x");
    if (c.what == Case::distinctive) make_distinctive(c.name);
    if (c.what == Case::read_only) make_read_only(c.name);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = fs_.remove_file(dir_, c.name);
    EXPECT_EQ(s.code, c.code) << s.reason;
    EXPECT_EQ(there(c.name), c.what == Case::read_only);
  }
  EXPECT_TRUE(is_read_only("ro.scc")) << "the read-only attribute is never cleared";
}

TEST_F(Contract, OnlyStaleTemporaryFilesAreRemoved) {
  struct Case {
    const char* name;
    bool directory;
    bool removed;
  };
  const Case cases[] = {
      {"MSSCC~0STALE", false, true},   // of a killed run
      {"MSSCC~AB12CD", false, true},
      {"MSSCC~LIVE01", false, false},  // held as a live run holds its file
      {"MSSCC~DIR001", true, false},   // not a regular file
      {"MSSCC~abcdef", false, false},  // not of the form: lower case
      {"MSSCC~12345", false, false},   // too short
      {"MSSCC~1234567", false, false}, // too long
      {"MSSCC-ABCDEF", false, false},  // the name a file has until it is locked
      {"MSSCCPRJ.SCC", false, false},
  };
  for (const Case& c : cases) {
    if (c.directory) fs::create_directory(root_ / c.name);
    else put(c.name, "partial");
  }
  {
    HeldAsLive live(root_ / "MSSCC~LIVE01");
    ASSERT_TRUE(live.held());
    for (const Case& c : cases) {
      Status s = fs_.remove_stale_temp_file(dir_, c.name);
      EXPECT_TRUE(s.ok()) << c.name << ": " << s.reason;
    }
  }
  for (const Case& c : cases) EXPECT_EQ(entries().count(c.name), c.removed ? 0u : 1u) << c.name;
  EXPECT_EQ(get("MSSCC~LIVE01"), "partial") << "the live run's file is left whole";
}

// The temporary file of a replacement under way is never stale: another
// run sweeps the directory at every step of the replacement (between its
// creation and its lock, between its write and its rename, ...), and the
// replacement goes through whole.
TEST_F(Contract, TheTemporaryFileOfALiveReplacementIsNeverTakenForStale) {
  const Op steps[] = {Op::create, Op::lock, Op::write, Op::flush, Op::rename};
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "replacing" : "creating");
    FileInfo info = binding_file_case(existing);
    Meddler meddler;
    std::vector<std::string> swept;  // what the sweeps found, at which step
    for (Op step : steps)
      meddler.at(step, path(kBinding), [&, step] {
        for (const std::string& n : entries()) {
          if (!is_temp_file_name(n)) continue;
          swept.push_back(std::string(op_name(step)) + " " + n);
          Status s = FileSystem().remove_stale_temp_file(dir_, n);
          EXPECT_TRUE(s.ok()) << s.reason;
          EXPECT_EQ(entries().count(n), 1u) << n << " was taken for stale at " << op_name(step);
        }
      });
    FileSystem fs(&meddler);
    Status s = fs.replace_file(dir_, kBinding, "new", existing ? &info : nullptr);
    EXPECT_TRUE(s.ok()) << s.reason;
    EXPECT_EQ(meddler.not_done(), std::vector<std::string>{});
    EXPECT_EQ(get(kBinding), "new");
    EXPECT_EQ(entries(), std::set<std::string>{kBinding});
    // The sweeps did see it, from the moment it carried its name.
    EXPECT_GE(swept.size(), 3u) << ::testing::PrintToString(swept);
  }
}

// A failure at any step leaves the old file (or none) and no temporary
// file, and says which step failed; a failure to remove the temporary file
// after the new file is in place names the file left.
TEST_F(Contract, AFailureAtAnyStepLeavesTheOldFileAndNoTemporaryFile) {
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "replacing" : "creating");
    std::set<std::string> failed;
    for (long k = 1;; ++k) {
      ASSERT_LT(k, 20) << "the hooks are never told";
      FileInfo info = binding_file_case(existing);
      Countdown faults(k);
      FileSystem fs(&faults);
      Status s = fs.replace_file(dir_, kBinding, "new", existing ? &info : nullptr);
      if (faults.failed_op.empty()) {
        EXPECT_TRUE(s.ok()) << s.reason;
        EXPECT_EQ(get(kBinding), "new");
        EXPECT_EQ(entries(), std::set<std::string>{kBinding});
        break;
      }
      const std::string op = faults.failed_op;
      SCOPED_TRACE(op);
      failed.insert(op);
      if (op == "remove") {
        // After the new file is in place (a new one, put there by a link).
        EXPECT_TRUE(s.ok()) << s.reason;
        EXPECT_EQ(get(kBinding), "new");
        ASSERT_FALSE(s.leftover.empty());
        EXPECT_EQ(faults.failed_path, s.leftover);
        EXPECT_TRUE(is_temp_file_name(fs::path(s.leftover).filename().string())) << s.leftover;
        continue;
      }
      EXPECT_EQ(faults.failed_path, path(kBinding));
      EXPECT_EQ(s.reason, "injected failure of " + op);
      EXPECT_TRUE(s.leftover.empty());
      EXPECT_EQ(existing ? get(kBinding) : std::string(there(kBinding) ? "there" : "none"),
                existing ? "old" : "none");
      std::set<std::string> left = entries();
      left.erase(kBinding);
      EXPECT_EQ(left, std::set<std::string>{});
    }
    for (const char* op : {"create", "lock", "write", "flush", "rename"}) EXPECT_EQ(failed.count(op), 1u) << op;
  }
}

// Threads replace their own files (each created new in the first round)
// and one file that all of them share, at once, through one FileSystem as
// the walking threads use it: every file ends whole, the shared one with
// one thread's last content, and no temporary file is left.
TEST_F(Contract, ThreadsReplacingAtOnceLeaveEveryFileWholeAndNoTemporaryFile) {
  constexpr int threads = 8, rounds = 30;
  auto own = [](int t) {
    std::string name = "F.SCC";
    name.insert(1, std::to_string(t));
    return name;
  };
  auto content = [](int t, int r) { return std::string(static_cast<std::size_t>(1000 + t * 100 + r), 'a' + t); };
  put(kBinding, "old");
  std::vector<std::thread> workers;
  std::vector<std::string> failures(threads);
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      Status s = fs_.replace_file(dir_, own(t), content(t, 0), nullptr);
      if (!s.ok()) failures[static_cast<std::size_t>(t)] += own(t) + ": " + s.reason + "\n";
      for (int r = 0; r < rounds; ++r) {
        for (const std::string& name : {own(t), std::string(kBinding)}) {
          std::string read;
          FileInfo info;
          s = fs_.read_file(dir_, name, read, info);
          if (s.ok()) s = fs_.replace_file(dir_, name, content(t, r), &info);
          if (!s.ok()) failures[static_cast<std::size_t>(t)] += name + ": " + s.reason + "\n";
        }
      }
    });
  for (std::thread& w : workers) w.join();
  for (int t = 0; t < threads; ++t) {
    EXPECT_EQ(failures[static_cast<std::size_t>(t)], "");
    EXPECT_EQ(get(own(t)), content(t, rounds - 1));
  }
  const std::string shared = get(kBinding);
  bool whole = false;
  for (int t = 0; t < threads; ++t) whole = whole || shared == content(t, rounds - 1);
  EXPECT_TRUE(whole) << shared.size() << " bytes, not one thread's last content";
  std::set<std::string> left = entries();
  for (int t = 0; t < threads; ++t) left.erase(own(t));
  EXPECT_EQ(left, std::set<std::string>{kBinding});
}

TEST_F(Contract, AnEmptyDirectoryListsNothing) {
  fs::create_directory(root_ / "empty");
  Directory empty;
  ASSERT_TRUE(fs_.open_subdirectory(dir_, "empty", empty).ok());
  Listing listing;
  listing.names = "stale";
  listing.entries.push_back(DirEntry{0, 5, EntryKind::file, false});
  Status s = fs_.list_directory(empty, listing);
  EXPECT_TRUE(s.ok()) << s.reason;
  EXPECT_TRUE(listing.entries.empty());
}

// A failure injected into an operation is reported as the failure of its
// step, with the path it concerns, and what the operation fills is
// emptied even when it fails first thing.
TEST_F(Contract, AnInjectedFailureNamesItsStepAndPathAndLeavesNothingStale) {
  fs::create_directory(root_ / "sub");
  put(kBinding, "content");
  put("MSSCC~STALE1", "partial");
  struct Case {
    const char* op;
    long fail_at;
    std::string path;
    std::function<Status(FileSystem&)> run;
    const char* kept;  // still there afterwards
  };
  Directory d;
  std::string content;
  FileInfo info;
  Listing listing;
  const std::string top = root_.string();
  const Case cases[] = {
      {"open", 1, top, [&](FileSystem& fs) { return fs.open_root(top, d); }, nullptr},
      {"open", 1, path("sub"), [&](FileSystem& fs) { return fs.open_subdirectory(dir_, "sub", d); }, nullptr},
      {"list", 1, dir_.path(), [&](FileSystem& fs) { return fs.list_directory(dir_, listing); }, nullptr},
      {"get attributes", 1, path(kBinding), [&](FileSystem& fs) { return fs.read_file(dir_, kBinding, content, info); },
       nullptr},
      {"read", 2, path(kBinding), [&](FileSystem& fs) { return fs.read_file(dir_, kBinding, content, info); }, nullptr},
      {"delete", 1, path(kBinding), [&](FileSystem& fs) { return fs.remove_file(dir_, kBinding); }, kBinding},
      {"remove", 1, path("MSSCC~STALE1"), [&](FileSystem& fs) { return fs.remove_stale_temp_file(dir_, "MSSCC~STALE1"); },
       "MSSCC~STALE1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.path);
    Countdown faults(c.fail_at);
    FileSystem fs(&faults);
    listing.names = "stale";
    listing.entries.assign(1, DirEntry{0, 5, EntryKind::file, false});
    content = "stale";
    Status s = c.run(fs);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(faults.failed_op, c.op);
    EXPECT_EQ(faults.failed_path, c.path);
    EXPECT_EQ(s.reason, std::string("injected failure of ") + c.op);
    EXPECT_FALSE(d.is_open());
    const std::string op = c.op;
    EXPECT_EQ(listing.entries.empty(), op == "list");
    EXPECT_EQ(content.empty(), op == "get attributes" || op == "read");
    if (c.kept) {
      EXPECT_TRUE(there(c.kept));
    }
  }
}

}  // namespace
}  // namespace corvane::platform
