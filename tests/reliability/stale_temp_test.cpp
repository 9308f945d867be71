// Temporary files that a killed corvane left behind: a later run removes
// those of its own naming whose process is gone, in the directories whose
// binding files it handles, and leaves everything else alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fault.hpp"
#include "platform/fs.hpp"
#include "run/run.hpp"
#include "support.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

using reliability::dead_pid;
using reliability::read_stream;
using reliability::temp_name_of;

TEST(TempFileOwner, ReadsBackTheIdThatTheNameCarries) {
  EXPECT_EQ(platform::temp_file_owner(platform::temp_file_name()), static_cast<std::uint64_t>(::getpid()));
  struct Case {
    const char* name;
    std::optional<std::uint64_t> owner;
  };
  const Case cases[] = {
      {"MSSCC~000000", 0},
      {"MSSCC~00000Z", 35},
      {"MSSCC~000010", 36},
      {"MSSCC~ZZZZZZ", 2176782335u},
      {"MSSCC~00000a", std::nullopt},  // lower case is not this program's spelling
      {"MSSCC~00000", std::nullopt},
      {"MSSCC~0000000", std::nullopt},
      {"MSSCC-000001", std::nullopt},
      {"mssCC~000001", std::nullopt},
      {"MSSCC~0000 1", std::nullopt},
      {"MSSCCPRJ.SCC", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::temp_file_owner(c.name), c.owner) << c.name;
}

class StaleTempFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/corvane-stale-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    root_ = templ;
  }
  void TearDown() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(root_, ec);
  }
  void write(const std::string& rel, const std::string& bytes = "") {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << bytes;
  }
  int bind(platform::FileSystem& fs, std::string& err) {
    std::FILE* out = std::tmpfile();
    std::FILE* errf = std::tmpfile();
    int status = run({"1666", "ann", "ws", root_.string()}, Streams{out, errf}, fs);
    err = read_stream(errf);
    std::fclose(out);
    std::fclose(errf);
    return status;
  }
  fs::path root_;
};

TEST_F(StaleTempFiles, OnlyRegularFilesOfEndedProcessesInBoundDirectoriesGo) {
  enum Kind { file, directory, link, fifo };
  struct Case {
    std::string what;
    std::string rel;
    Kind kind;
    bool removed;
  };
  const std::string bound = "new/";        // gets a new binding file
  const std::string current = "current/";  // bindings already current: nothing written
  const std::vector<Case> cases = {
      {"an ended process's file beside a new binding file", bound + temp_name_of(dead_pid()), file, true},
      {"an ended process's file beside current bindings", current + temp_name_of(dead_pid()), file, true},
      {"the file of a process that runs", bound + temp_name_of(static_cast<unsigned long>(::getppid())), file, false},
      {"the file of process 1", bound + temp_name_of(1), file, false},
      // (Beside a binding file that it writes, replace_file itself reuses the name.)
      {"this process's own name", current + platform::temp_file_name(), file, false},
      {"id 0, no process's", bound + "MSSCC~000000", file, false},
      {"an id past the range of process ids", bound + "MSSCC~ZZZZZZ", file, false},
      {"lower-case digits", bound + "MSSCC~00a0b0", file, false},
      {"seven digits", bound + "MSSCC~0000001", file, false},
      {"a directory of that form", bound + temp_name_of(dead_pid()), directory, false},
      {"a link of that form", bound + temp_name_of(dead_pid()), link, false},
      {"a pipe of that form", bound + temp_name_of(dead_pid()), fifo, false},
      {"in a directory without project files", "plain/" + temp_name_of(dead_pid()), file, false},
  };
  write(bound + "App.sln");
  write(current + "Up.sln");
  write(current + "MSSCCPRJ.SCC",
        "[Up.sln]\r\nSCC_Aux_Path=\"Q9SCC#1666##ann##ws\"\r\nSCC_Project_Name=Tandrell Project\r\n");
  write("plain/readme.txt");
  for (const Case& c : cases) {
    const fs::path p = root_ / c.rel;
    switch (c.kind) {
      case file: write(c.rel, "partial"); break;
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
}

TEST_F(StaleTempFiles, AStaleFileThatCannotBeRemovedIsReportedAndTheRestIsDone) {
  const std::string stale = temp_name_of(dead_pid());
  write("App.sln");
  write(stale, "partial");
  write("b/B.sln");
  // The run lists the root, then removes the stale file before it handles
  // the root's binding file.
  platform::FaultInjector faults;
  faults.fail_at = 2;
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
