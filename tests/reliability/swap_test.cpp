// A tree changed under a run at the worst moments: a directory swapped for
// a link to a directory outside the tree between its listing and its
// opening, or between the read of its binding file and the replacement,
// and a binding file made read-only between its read and its replacement.
// The walk reaches every entry through the descriptor of the directory it
// holds, so a swap leads nowhere else: nothing outside the tree changes (not
// even a modification time), no temporary file stays, and the output claims
// only what was done.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "hooks.hpp"
#include "in_process.hpp"
#include "support.hpp"
#include "platform/fs.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::kBindingHeader;
using testing::read_file;
using testing::RunResult;
using testing::temp_files_below;
using testing::write_file;

std::string binding_for(const std::string& name) { return testing::new_binding_file({name}); }

// Needs a new SCC_Aux_Path value and nothing else.
std::string stale_binding_for(const std::string& name) { return testing::new_binding_file({name}, "\"Q9SCC#stale##ann##ws\""); }

// An entry as a run could have left it.
struct EntryState {
  fs::file_type type;
  std::string bytes;  // a regular file's
  fs::file_time_type mtime;
  bool operator==(const EntryState&) const = default;
};

std::ostream& operator<<(std::ostream& os, const EntryState& s) {
  return os << "{type " << static_cast<int>(s.type) << ", " << s.bytes.size() << " bytes, mtime "
            << s.mtime.time_since_epoch().count() << "}";
}

EntryState state_of(const fs::path& p) {
  EntryState s{fs::symlink_status(p).type(), {}, fs::last_write_time(p)};
  if (s.type == fs::file_type::regular) s.bytes = read_file(p);
  return s;
}

// `dir` itself (as ".") and every entry below it.
std::map<std::string, EntryState> snapshot(const fs::path& dir) {
  std::map<std::string, EntryState> all = {{".", state_of(dir)}};
  for (const auto& e : fs::recursive_directory_iterator(dir))
    all[fs::relative(e.path(), dir).generic_string()] = state_of(e.path());
  return all;
}

// age(): whatever a run creates, removes or writes below an aged
// directory gets the present time, however coarse the file system's clock.
using testing::age;
using testing::lines_of;

class Swap : public ::testing::Test {
 protected:
  void SetUp() override {
    // Project files and a binding file that a run which got here would
    // write, also in a subdirectory of its own.
    write_file(outside_ / "App.sln");
    write_file(outside_ / "Other.vcproj");
    write_file(outside_ / "MSSCCPRJ.SCC", stale_binding_for("App.sln"));
    write_file(outside_ / "inner/Deep.sln");
    age(outside_);
    outside_before_ = snapshot(outside_);
  }

  void TearDown() override {
    if (HasFailure()) scratch_.keep();
  }

  // Moves the directory `dir` to `moved_to` and puts a link to the outside
  // directory in its place.
  std::function<void()> swap_for_link(const fs::path& dir, const fs::path& moved_to) {
    return [this, dir, moved_to] {
      std::error_code ec;
      fs::create_directories(moved_to.parent_path(), ec);
      fs::rename(dir, moved_to, ec);
      if (!ec) fs::create_directory_symlink(outside_, dir, ec);
      if (ec) ADD_FAILURE() << "swapping " << dir << ": " << ec.message();
    };
  }

  RunResult bind(const fs::path& root, testing::Meddler& meddler, unsigned jobs = 1) {
    platform::FileSystem fs(&meddler);
    RunResult r = testing::run_in_process({"-j" + std::to_string(jobs), "1666", "ann", "ws", root.string()}, fs);
    EXPECT_EQ(meddler.not_done(), std::vector<std::string>{}) << "the run never came there";
    return r;
  }

  void expect_outside_untouched_and_no_temp_file() {
    EXPECT_EQ(snapshot(outside_), outside_before_);
    EXPECT_EQ(temp_files_below(scratch_.path()), std::vector<fs::path>{});
  }

  testing::ScratchDir scratch_{"swap"};
  const fs::path outside_ = scratch_ / "outside";
  std::map<std::string, EntryState> outside_before_;
};

// The walk opens the subdirectory relative to its parent without following
// a link: what is a link by then is skipped as a link listed in the tree
// would be, which is no failure. A walk that opened a path from the root, or
// followed the link, would bind the outside directory.
TEST_F(Swap, ADirectorySwappedForALinkBeforeItIsEnteredIsNotFollowed) {
  for (unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE("-j" + std::to_string(jobs));
    const fs::path root = scratch_ / ("j" + std::to_string(jobs));
    write_file(root / "Top.sln");
    write_file(root / "sub/App.sln");
    write_file(root / "sub/MSSCCPRJ.SCC", stale_binding_for("App.sln"));
    write_file(root / "sub/below/B.sln");
    write_file(root / "next/C.sln");
    age(root / "sub");
    auto sub_before = snapshot(root / "sub");
    const fs::path moved = scratch_ / "away" / root.filename();

    testing::Meddler meddler;
    meddler.at(platform::Op::open, (root / "sub").string(), swap_for_link(root / "sub", moved));
    RunResult r = bind(root, meddler, jobs);

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string& line : lines_of(r.out))
      EXPECT_EQ(line.find("./sub"), std::string::npos) << "a claim for the swapped directory: " << line;
    EXPECT_EQ(read_file(root / "MSSCCPRJ.SCC"), binding_for("Top.sln"));
    EXPECT_EQ(read_file(root / "next/MSSCCPRJ.SCC"), binding_for("C.sln"));
    // The directory itself was never entered either.
    auto moved_now = snapshot(moved);
    sub_before.erase(".");
    moved_now.erase(".");
    EXPECT_EQ(moved_now, sub_before);
    expect_outside_untouched_and_no_temp_file();
  }
}

// The binding file was read through the directory's descriptor, and the
// replacement goes through the same descriptor: into the directory that was
// read, wherever it is now. Were it to fail instead, the failure must be
// reported. A replacement that named the file by its path would write
// outside.
TEST_F(Swap, ADirectorySwappedForALinkBeforeItsBindingFileIsReplacedSendsNoWriteOutside) {
  struct Case {
    const char* dir;
    bool existing;  // a binding file to update; else one to create
  };
  const fs::path root = scratch_ / "tree";
  const Case cases[] = {{"update", true}, {"create", false}};
  testing::Meddler meddler;
  for (const Case& c : cases) {
    write_file(root / c.dir / "App.sln");
    if (c.existing) write_file(root / c.dir / "MSSCCPRJ.SCC", stale_binding_for("App.sln"));
    meddler.at(platform::Op::create, (root / c.dir / "MSSCCPRJ.SCC").string(), swap_for_link(root / c.dir, scratch_ / "away" / c.dir));
  }
  RunResult r = bind(root, meddler);

  expect_outside_untouched_and_no_temp_file();
  const std::vector<std::string> errors = lines_of(r.err);
  EXPECT_EQ(r.status, errors.empty() ? 0 : 2) << r.err;
  auto error_of = [&](const Case& c) { return "corvane: " + (root / c.dir / "MSSCCPRJ.SCC").string() + ": "; };
  auto reported = [&](const Case& c) {
    return std::any_of(errors.begin(), errors.end(),
                       [&](const std::string& e) { return e.rfind(error_of(c), 0) == 0; });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    const fs::path written = scratch_ / "away" / c.dir / "MSSCCPRJ.SCC";
    if (reported(c)) {
      EXPECT_EQ(testing::read_file_if_there(written),
                c.existing ? std::optional<std::string>(stale_binding_for("App.sln")) : std::nullopt);
    } else {
      EXPECT_EQ(read_file(written), binding_for("App.sln")) << "claimed, but not written";
    }
  }
  for (const std::string& e : errors)
    EXPECT_TRUE(
        std::any_of(std::begin(cases), std::end(cases), [&](const Case& c) { return e.rfind(error_of(c), 0) == 0; }))
        << "a failure of something else: " << e;
}

// The replacement looks at the binding file once more just before the
// rename: one made read-only since it was read is left as it is, whatever
// point of the replacement the change came at. (The run is root's, whom
// permissions do not stop: only that look keeps the file.)
TEST_F(Swap, ABindingFileMadeReadOnlyBeforeItIsReplacedIsLeftAsItIs) {
  const fs::path root = scratch_ / "tree";
  const platform::Op ops[] = {platform::Op::create, platform::Op::write, platform::Op::flush};
  testing::Meddler meddler;
  std::vector<std::string> expected;
  for (platform::Op op : ops) {
    const std::string dir(platform::op_name(op));
    const fs::path file = root / dir / "MSSCCPRJ.SCC";
    write_file(root / dir / "App.sln");
    write_file(file, stale_binding_for("App.sln"));
    meddler.at(op, file.string(), [file] {
      std::error_code ec;
      fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, ec);
      if (ec) ADD_FAILURE() << "chmod " << file << ": " << ec.message();
    });
    expected.push_back("corvane: " + file.string() + ": read-only: open it for edit in Tandrell, or make it writable (clear its read-only attribute), then run corvane again");
  }
  RunResult r = bind(root, meddler);

  EXPECT_EQ(r.status, 2);
  std::vector<std::string> errors = lines_of(r.err);
  std::sort(errors.begin(), errors.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(errors, expected);
  for (platform::Op op : ops) {
    const std::string dir(platform::op_name(op));
    EXPECT_EQ(read_file(root / dir / "MSSCCPRJ.SCC"), stale_binding_for("App.sln")) << dir;
  }
  expect_outside_untouched_and_no_temp_file();
}

}  // namespace
}  // namespace corvane
