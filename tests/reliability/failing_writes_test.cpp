// Writes that the system refuses in the middle of a run: standard output on
// a full device, on a pipe whose reader has gone, or on a file at the
// process's file-size limit, and binding files beyond that limit. corvane
// runs as a shell would start it, SIGPIPE and SIGXFSZ at their defaults. No
// such write may end the run early or pass in silence: each failure is
// reported on standard error (standard output's once), the run ends with
// status 2, every other binding file is written, and the one that could not
// be keeps its old bytes, with no temporary file left beside it.
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "harness.hpp"

namespace corvane::reliability {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::kClient;
using testing::kPort;
using testing::kUser;
using testing::lines_of;
using testing::new_binding_file;
using testing::temp_files_below;
const std::string kHeader(testing::kBindingHeader);

// Where the child's standard output goes.
struct ChildSetup {
  std::string stdout_file;              // opened for writing; empty: a pipe that the test reads
  bool close_after_first_line = false;  // with the pipe: read one line, then close the read end
  std::optional<unsigned long long> file_size_limit;
};

// The progress lines that binding a directory of `names` prints.
std::size_t output_bytes(const std::string& dir, const std::vector<std::string>& names) {
  std::size_t n = std::string("Creating new binding file: ./" + dir + "/MSSCCPRJ.SCC\n").size();
  for (const std::string& name : names) n += std::string("Writing binding for: ./" + dir + "/" + name + "\n").size();
  return n;
}

class FailingWrites : public e2e::E2E {
 protected:
  // Runs corvane with `args` in the tree, as a shell would start it
  // (SIGPIPE and SIGXFSZ at their defaults).
  RunResult run_child(const std::vector<std::string>& args, const ChildSetup& setup) {
    testing::ChildSpec s = spec(args);
    if (!setup.stdout_file.empty()) s.out = testing::Stream::to_file(setup.stdout_file);
    if (setup.file_size_limit) s.limits[RLIMIT_FSIZE] = *setup.file_size_limit;
    testing::Child child(s);
    if (!child.started()) {
      ADD_FAILURE() << child.error();
      return {};
    }
    std::string first;
    if (setup.close_after_first_line) {
      char c;
      while (::read(child.out_fd(), &c, 1) == 1) {
        first += c;
        if (c == '\n') break;
      }
      child.close_out();
    }
    RunResult r = child.finish();
    r.out = first + r.out;
    return r;
  }

  // `dirs` directories `prefix`0000, ... of which every `every`-th holds
  // `per_dir` project files with long names; returns those directories and
  // their project files, and adds the bytes their progress lines take.
  std::vector<std::pair<std::string, std::vector<std::string>>> make_tree(const std::string& prefix, int dirs,
                                                                          int every, int per_dir,
                                                                          std::size_t& output) {
    std::vector<std::pair<std::string, std::vector<std::string>>> bound;
    for (int d = 0; d < dirs; ++d) {
      char dir[64];
      std::snprintf(dir, sizeof dir, "%s%04d", prefix.c_str(), d);
      make_dir(dir);
      if (d % every != 0) continue;
      std::vector<std::string> names;
      for (int p = 0; p < per_dir; ++p) {
        char name[96];
        std::snprintf(name, sizeof name, "A project with a long name, to fill the output, number %03d.vcproj", p);
        names.push_back(name);
        ::close(::open(at(std::string(dir) + "/" + name).c_str(), O_WRONLY | O_CREAT, 0644));
      }
      output += output_bytes(dir, names);
      bound.emplace_back(dir, std::move(names));
    }
    return bound;
  }

  // Each directory's binding file holds its project files' sections, in
  // the order of their names.
  void expect_bound(const std::vector<std::pair<std::string, std::vector<std::string>>>& dirs, std::size_t& written) {
    written = 0;
    for (const auto& [dir, names] : dirs) {
      if (!exists(dir + "/MSSCCPRJ.SCC")) continue;
      ++written;
      EXPECT_EQ(read(dir + "/MSSCCPRJ.SCC"), new_binding_file(testing::name_order(names))) << dir;
    }
    EXPECT_EQ(written, dirs.size()) << "binding files written";
  }
};

const std::string full_device = "corvane: standard output: No space left on device";

struct FullCase {
  const char* what;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> errors;  // on standard error, in order
  std::vector<std::string> bound;   // directories whose binding file is written ("many": the big tree)
};

TEST_F(FailingWrites, StandardOutputOnAFullDeviceIsReportedOnceAndTheBindingsAreWritten) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full: " << std::strerror(errno);
  // Directories of one project file each.
  const std::map<std::string, std::string> project_of = {
      {"small", "S.sln"}, {"quiet", "Q.sln"}, {"a", "A.sln"}, {"ro", "R.sln"}, {"b", "B.sln"}, {"unbound", "U.sln"}};
  for (const auto& [dir, project] : project_of) write(dir + "/" + project);
  write("ro/MSSCCPRJ.SCC", std::string(kHeader));
  fs::permissions(at("ro/MSSCCPRJ.SCC"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  std::size_t many_output = 0;
  const auto many = make_tree("many/d", 50, 1, 30, many_output);
  // More than the stream's buffer holds: a write fails before the end.
  ASSERT_GT(many_output, 2u << 16);
  const std::vector<std::string> conn = {kPort, kUser, kClient};
  auto with = [&](std::vector<std::string> before, std::vector<std::string> dirs) {
    before.insert(before.end(), conn.begin(), conn.end());
    before.insert(before.end(), dirs.begin(), dirs.end());
    return before;
  };
  const std::vector<FullCase> cases = {
      {"--help", {"--help"}, 2, {full_device}, {}},
      {"--version", {"--version"}, 2, {full_device}, {}},
      {"a run whose lines stay in the buffer to the end", with({}, {"small"}), 2, {full_device}, {"small"}},
      {"a run whose lines overflow the buffer", with({}, {"many"}), 2, {full_device}, {"many"}},
      {"an error line after progress lines", with({}, {"a", "ro", "b"}), 2,
       {full_device, "corvane: ro/MSSCCPRJ.SCC: read-only: open it for edit in Tandrell, or make it writable (clear its read-only attribute), then run corvane again"}, {"a", "b"}},
      {"a check that finds a binding file missing: failure wins", with({"--check"}, {"unbound"}), 2, {full_device}, {}},
      {"a quiet run prints nothing, so nothing fails", with({"-q"}, {"quiet"}), 0, {}, {"quiet"}},
  };
  for (const FullCase& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = run_child(c.args, ChildSetup{"/dev/full", false, std::nullopt});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(lines_of(r.err), c.errors);
    for (const std::string& d : c.bound) {
      if (d == "many") {
        std::size_t written = 0;
        expect_bound(many, written);
      } else {
        EXPECT_EQ(read(d + "/MSSCCPRJ.SCC"), new_binding_file({project_of.at(d)})) << d;
      }
    }
  }
  EXPECT_FALSE(exists("unbound/MSSCCPRJ.SCC"));
  EXPECT_EQ(read("ro/MSSCCPRJ.SCC"), kHeader);
  EXPECT_EQ(temp_files_below(tree_), std::vector<fs::path>{});
}

TEST_F(FailingWrites, APipeWhoseReaderLeavesAfterTheFirstLineEndsNoRunEarly) {
  // `head -1`: the reader takes one line and closes the pipe. Everything
  // written after that fails; the walk goes on to bind every directory.
  std::size_t output = 0;
  const auto dirs = make_tree("d", 3000, 10, 10, output);
  int probe[2];
  ASSERT_EQ(::pipe(probe), 0);
#ifdef F_GETPIPE_SZ
  const long capacity = ::fcntl(probe[0], F_GETPIPE_SZ);
#else
  const long capacity = 1 << 16;
#endif
  ::close(probe[0]);
  ::close(probe[1]);
  // More than the stream's buffer and the pipe hold together, twice over.
  ASSERT_GT(output, 2 * (static_cast<std::size_t>(capacity) + (1u << 16)));
  RunResult r = run_child({kPort, kUser, kClient}, ChildSetup{"", true, std::nullopt});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err, "corvane: standard output: Broken pipe\n");
  EXPECT_EQ(r.out.rfind("Creating new binding file: ./d", 0), 0u) << r.out;
  std::size_t written = 0;
  expect_bound(dirs, written);
  EXPECT_EQ(temp_files_below(tree_), std::vector<fs::path>{});
  std::printf("figure: standard output a pipe closed after its first line: %zu of %zu binding files written "
              "(%zu bytes of progress lines), status %d\n",
              written, dirs.size(), output, r.status);
}

struct LimitCase {
  const char* what;
  bool stdout_to_file;  // else a pipe that the test reads
  std::vector<std::string> dirs;
  std::vector<std::string> errors;
};

TEST_F(FailingWrites, TheFileSizeLimitFailsTheWritesBeyondItAndTheRunGoesOn) {
  // A binding file of 64 KiB that gets one more section, under a limit of
  // 16 KiB: its replacement cannot be written. Smaller binding files can,
  // and so can the progress lines of a run, until a file that holds them
  // reaches the limit too.
  constexpr unsigned long long limit = 16 << 10;
  const std::string big_before = std::string(kHeader) + "[Other.sln]\r\nkeep=" + std::string(64 << 10, 'x') + "\r\n";
  std::size_t many_output = 0;
  const auto many = make_tree("many/d", 20, 1, 30, many_output);
  ASSERT_GT(many_output, 2 * limit);
  const std::vector<LimitCase> cases = {
      {"standard output a pipe", false, {"big", "small"}, {"corvane: big/MSSCCPRJ.SCC: File too large"}},
      {"standard output a file that reaches the limit", true, {"many", "big", "small"},
       {"corvane: standard output: File too large", "corvane: big/MSSCCPRJ.SCC: File too large"}},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(at("big"));
    fs::remove_all(at("small"));
    for (const auto& [dir, names] : many) fs::remove(at(dir + "/MSSCCPRJ.SCC"));
    write("big/App.sln");
    write("big/MSSCCPRJ.SCC", big_before);
    write("small/B.sln");
    struct stat before;
    ASSERT_EQ(::stat(at("big/MSSCCPRJ.SCC").c_str(), &before), 0);
    std::vector<std::string> args = {kPort, kUser, kClient};
    args.insert(args.end(), c.dirs.begin(), c.dirs.end());
    RunResult r = run_child(args, ChildSetup{c.stdout_to_file ? (root_ / "out").string() : "", false, limit});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(lines_of(r.err), c.errors);
    struct stat after;
    ASSERT_EQ(::stat(at("big/MSSCCPRJ.SCC").c_str(), &after), 0);
    EXPECT_EQ(read("big/MSSCCPRJ.SCC"), big_before);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the binding file was replaced";
    EXPECT_EQ(read("small/MSSCCPRJ.SCC"), new_binding_file({"B.sln"}));
    if (c.stdout_to_file) {
      std::size_t written = 0;
      expect_bound(many, written);
      EXPECT_LE(fs::file_size(root_ / "out"), limit);
    } else {
      // The update was named before the write that then failed: its error
      // says so, and the summary does not count it.
      EXPECT_EQ(r.out, "In big:\nUpdating binding file: ./MSSCCPRJ.SCC\nWriting binding for: ./App.sln\n"
                       "In small:\nCreating new binding file: ./MSSCCPRJ.SCC\nWriting binding for: ./B.sln\n"
                       "Summary: 1 binding file created, 0 updated, 0 already current; 1 error\n");
    }
    EXPECT_EQ(temp_files_below(tree_), std::vector<fs::path>{});
    std::printf("figure: file-size limit of %llu bytes, %s: status %d, %zu error lines\n",
                static_cast<unsigned long long>(limit), c.what, r.status, lines_of(r.err).size());
  }
}

}  // namespace
}  // namespace corvane::reliability
