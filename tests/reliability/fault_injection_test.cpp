// Countdown fault injection over a fixed scenario: the k-th file operation of
// a run fails, for every k from 1 until a run makes fewer than k operations.
// Whatever fails, every binding file holds either its old bytes or its
// complete new ones, no temporary file is left behind unless its own removal
// was the operation that failed (a stale one of a killed run stays only
// where its directory was never reached), the failure is reported once,
// naming its path, and the exit status is 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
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
using testing::RunResult;
using testing::temp_files_below;
using testing::write_file;

const std::string header(testing::kBindingHeader);

// The scenario's files, relative to its root; nullopt marks a directory.
struct Entry {
  const char* rel;
  std::optional<std::string> bytes;
};

const std::vector<Entry> scenario = {
    // New binding files, one of them with two project files.
    {"a/App.sln", ""},
    {"a/Lib.vcproj", ""},
    {"b/c/C.sln", ""},
    // Existing ones: another program's sections kept, a stale value, a
    // missing key, a section to add, LF line ends and no final line end.
    {"a/sub/Deep.dsp", ""},
    {"a/sub/MSSCCPRJ.SCC",
     header + "[Other.sln]\r\nSCC_Aux_Path=\"Q9SCC#9##x##y\"\r\nSCC_Project_Name=Other\r\n\r\n"
              "[deep.DSP]\r\nSCC_Aux_Path=\"Q9SCC#stale##ann##ws\"\r\nmine=kept\r\n"},
    {"b/B.csproj", ""},
    {"b/New.sln", ""},
    {"b/MSSCCPRJ.SCC", "[Elsewhere]\nk=v\n[B.csproj]\nSCC_Project_Name=Tandrell Project"},
    // Bindings already current: nothing to write.
    {"a/current/Up.sln", ""},
    {"a/current/MSSCCPRJ.SCC", testing::new_binding_file({"Up.sln"})},
    // No project files at all.
    {"b/docs/readme.txt", "text"},
    {"b/empty", std::nullopt},
};

const std::vector<std::string> roots = {"a", "b"};

class FaultInjection : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) scratch_.keep();
  }

  // Lays the scenario out afresh under the scratch directory's `name` and
  // returns its root.
  fs::path build(const std::string& name) {
    fs::path root = scratch_ / name;
    fs::remove_all(root);
    for (const Entry& e : scenario) {
      fs::path p = root / e.rel;
      if (!e.bytes) {
        fs::create_directories(p);
        continue;
      }
      write_file(p, *e.bytes);
    }
    // What a killed run left beside b's binding file.
    write_file(root / stale_dir / stale_, "partial");
    return root;
  }

  static RunResult run_on(const fs::path& root, const platform::FileSystem& fs) {
    // One thread: the k-th operation is then the same one in every run.
    std::vector<std::string> args = {"-j1", "1666", "ann", "ws"};
    for (const std::string& r : roots) args.push_back((root / r).string());
    return testing::run_in_process(args, fs);
  }

  // Every binding file below root, by path relative to it.
  static std::map<std::string, std::string> binding_files(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.path().filename() == "MSSCCPRJ.SCC") files[fs::relative(e.path(), root).string()] = read_file(e.path());
    return files;
  }

  testing::ScratchDir scratch_{"faults"};
  const std::string stale_ = testing::stale_temp_name();  // the name of a temporary file whose process is gone
  static constexpr const char* stale_dir = "b";
};

// The binding files that a failure of `op` on `path` may leave with their
// old content: those of a directory that could not be listed and the
// directories below it, or the one binding file that could not be read or
// replaced. A temporary file that could not be removed belongs to a binding
// file already in place.
bool may_stay_old(const std::string& op, const fs::path& failed, const fs::path& binding_file) {
  if (op == "remove") return false;
  if (op == "list" || op == "open") {
    const std::string dir = failed.string() + "/";
    return binding_file.string().rfind(dir, 0) == 0;
  }
  return binding_file == failed;
}

TEST_F(FaultInjection, EveryFailingOperationLeavesOldOrNewContentAndIsReported) {
  // The old content of every binding file (absent: none), and the new one
  // from a run without faults.
  const fs::path clean_root = build("clean");
  const std::map<std::string, std::string> old_files = binding_files(clean_root);
  testing::Countdown none;
  platform::FileSystem clean_fs(&none);
  RunResult clean = run_on(clean_root, clean_fs);
  ASSERT_EQ(clean.status, 0) << clean.err;
  ASSERT_EQ(clean.err, "");
  const std::map<std::string, std::string> new_files = binding_files(clean_root);
  ASSERT_EQ(new_files.size(), 5u);
  ASSERT_TRUE(temp_files_below(clean_root).empty()) << "the stale temporary file stayed";
  const long operations = none.calls;
  // The scenario must write: new files, replaced files, and one left alone.
  for (const auto& [rel, bytes] : new_files) {
    auto was = old_files.find(rel);
    EXPECT_EQ(was != old_files.end() && was->second == bytes, rel == "a/current/MSSCCPRJ.SCC") << rel;
  }

  std::map<std::string, int> points_by_op;
  long k = 1;
  for (;; ++k) {
    const fs::path root = build("k" + std::to_string(k));
    testing::Countdown faults(k);
    platform::FileSystem fs(&faults);
    RunResult o = run_on(root, fs);
    if (faults.calls < k) {
      // Nothing was left to fail: this run was a clean one.
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(binding_files(root), new_files);
      fs::remove_all(root);
      break;
    }
    ++points_by_op[faults.failed_op];
    const std::string at = "k=" + std::to_string(k) + " (" + faults.failed_op + " of " + faults.failed_path + ")";
    ASSERT_FALSE(faults.failed_path.empty()) << at;
    const fs::path failed = faults.failed_path;

    EXPECT_EQ(o.status, 2) << at;
    // One failure, one line, naming the path.
    EXPECT_EQ(o.err.rfind("corvane: " + faults.failed_path + ": ", 0), 0u) << at << "\n" << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << at << "\n" << o.err;

    const std::map<std::string, std::string> now = binding_files(root);
    for (const auto& [rel, bytes] : new_files) {
      auto it = now.find(rel);
      auto was = old_files.find(rel);
      const bool is_new = it != now.end() && it->second == bytes;
      const bool is_old = was == old_files.end() ? it == now.end() : (it != now.end() && it->second == was->second);
      EXPECT_TRUE(is_new || is_old) << at << ": " << rel << " holds neither its old nor its new content";
      if (!may_stay_old(faults.failed_op, failed, root / rel)) {
        EXPECT_TRUE(is_new) << at << ": " << rel << " was not written, though its failure was elsewhere";
      }
    }
    for (const auto& [rel, bytes] : now) EXPECT_TRUE(new_files.count(rel)) << at << ": stray " << rel;

    // Temporary files: the one whose removal failed, and the stale one
    // where its directory was never reached.
    std::vector<fs::path> expected_temps;
    const fs::path stale = root / stale_dir / stale_;
    if (faults.failed_op == "remove") expected_temps.push_back(faults.failed_path);
    else if ((faults.failed_op == "list" || faults.failed_op == "open") && may_stay_old("list", failed, stale)) expected_temps.push_back(stale);
    EXPECT_EQ(temp_files_below(root), expected_temps) << at;
    if (faults.failed_op == "remove") {
      EXPECT_NE(o.err.find(faults.failed_path == stale.string() ? ": cannot remove stale temporary file: "
                                                                 : ": cannot remove temporary file: "),
                std::string::npos)
          << at << "\n" << o.err;
    }
    if (HasFailure()) break;
    fs::remove_all(root);
  }

  // The run is deterministic: the k that found nothing left to fail lies
  // just past the operations of the clean run.
  const long points = k - 1;
  EXPECT_EQ(points, operations);
  std::string by_op;
  for (const auto& [op, n] : points_by_op) by_op += " " + op + "=" + std::to_string(n);
  RecordProperty("injection_points", static_cast<int>(points));
  std::printf("figure: fault injection: %ld injection points covered (%s )\n", points, by_op.c_str());
  // Each kind of operation of the platform layer failed at least once.
  for (const char* op : {"open", "list", "get attributes", "read", "create", "lock", "write", "flush", "rename", "remove"})
    EXPECT_GT(points_by_op[op], 0) << op;
}

}  // namespace
}  // namespace corvane
