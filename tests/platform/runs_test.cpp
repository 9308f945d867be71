// The built program, several runs of it at once over one tree, and at the
// walls of a tree: natively, and corvane.exe under Wine. Run with the
// end-to-end harness (tests/support/harness.hpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace corvane::e2e {
namespace {

class Runs : public E2E {
 protected:
  // The binding file that each directory of the side-by-side tree starts
  // with: another provider's section, which every run must keep.
  static std::string with_other_provider() {
    return std::string(kHeader) + "[Other.sln]\r\nSCC_Aux_Path=\"OTHER#x\"\r\nSCC_Project_Name=Other\r\n";
  }

  // A tree of `count` directories, 40 to a parent, each holding App.sln
  // and, when `existing`, a binding file of another provider.
  std::vector<std::string> lay_out(const std::string& top, int count, bool existing) {
    std::vector<std::string> dirs;
    for (int i = 0; i < count; ++i) {
      const std::string dir = top + "/d" + std::to_string(i / 40) + "/e" + std::to_string(i % 40);
      write(dir + "/App.sln");
      if (existing) write(dir + "/MSSCCPRJ.SCC", with_other_provider());
      dirs.push_back(dir);
    }
    return dirs;
  }

  // `runs` runs of corvane at once over `top`, each with `jobs` threads.
  std::vector<Result> side_by_side(const std::string& top, int runs, int jobs) {
    std::vector<Result> results(static_cast<std::size_t>(runs));
    std::vector<std::thread> threads;
    for (int i = 0; i < runs; ++i)
      threads.emplace_back([&, i] {
        results[static_cast<std::size_t>(i)] = run({"-j" + std::to_string(jobs), "-q", kPort, kUser, kClient, arg(top)});
      });
    for (std::thread& t : threads) t.join();
    return results;
  }

  // Rounds of runs side by side: every run ends with status 0 and prints
  // no error, every binding file is whole (the other provider's section and
  // this one's), and no temporary file is left.
  void rounds(int dirs, int runs, int jobs, int count, bool existing) {
    long failed_runs = 0, error_lines = 0, lost = 0;
    for (int round = 1; round <= count; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const std::string top =
          std::string(existing ? "old" : "new") + "-j" + std::to_string(jobs) + "-r" + std::to_string(round);
      const std::vector<std::string> laid = lay_out(top, dirs, existing);
      const std::vector<Result> results = side_by_side(top, runs, jobs);
      for (const Result& r : results) {
        EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
        EXPECT_EQ(r.err, "") << r.err.substr(0, 2000);
        failed_runs += r.status != 0;
        error_lines += static_cast<long>(lines_of(r.err).size());
      }
      const std::string expected =
          existing ? with_other_provider() + section("App.sln") : new_binding_file({"App.sln"});
      for (const std::string& dir : laid) {
        const std::string bytes = read(dir + "/MSSCCPRJ.SCC");
        lost += bytes != expected;
        EXPECT_EQ(bytes, expected) << dir;
        if (bytes != expected) break;
      }
      EXPECT_EQ(testing::temp_files_below(at(top)), std::vector<fs::path>{});
      if (HasFailure()) return;
      // Checked whole above: the platform reader of the Windows runs need
      // not read every file again.
      fs::remove_all(at(top));
    }
    std::printf("figure: %s: %d runs side by side at -j%d, %d rounds over %d directories (%s binding files): "
                "%ld runs failed, %ld error lines, %ld binding files lost or torn\n",
                target().windows() ? "corvane.exe under Wine" : "native", runs, jobs, count, dirs,
                existing ? "existing" : "new", failed_runs, error_lines, lost);
  }
};

// Another run's stale-file sweep must never take a temporary file that a
// live run is writing: before, it found the file between its creation and
// its lock (POSIX), or between its close and its rename (Windows), and
// every run failed, or binding files and sections were lost.
TEST_F(Runs, RunsSideBySideNeverFailEachOtherAndLoseNothing) {
  if (target().windows()) {
    rounds(800, 3, 8, 2, true);
    rounds(800, 3, 8, 1, false);
  } else {
    rounds(1600, 4, 16, 3, true);
    rounds(1200, 4, 1, 2, true);
    rounds(1600, 4, 16, 2, false);
  }
}

// A rewritten binding file keeps its rights and nothing else changes:
// natively its mode bits exactly; under Wine, which shows a file's mode to
// Windows programs as a DACL (everyone's entry from the bits of others),
// a file with the rights of every new file (644) stays as it is, and
// everyone's write is carried over. Before, corvane.exe set the old DACL
// on every replacement, and Wine turned it into 775.
TEST_F(Runs, ARewrittenBindingFileKeepsItsRights) {
  struct Case {
    fs::perms mode;
    fs::perms expected;  // the bits that must be as they were (all of them natively)
  };
  const fs::perms all = fs::perms::mask;
  const std::vector<Case> cases = {
      {fs::perms(0644), all},
      {fs::perms(0666), target().windows() ? fs::perms::others_write : all},
      {fs::perms(0600), target().windows() ? fs::perms::owner_read | fs::perms::owner_write : all},
  };
  for (const Case& c : cases) {
    const std::string dir = "mode" + std::to_string(static_cast<int>(c.mode));
    SCOPED_TRACE(dir);
    write(dir + "/App.sln");
    const std::string old = std::string(kHeader) + "[Other.sln]\r\nSCC_Aux_Path=\"OTHER#x\"\r\n";
    write(dir + "/MSSCCPRJ.SCC", old);
    fs::permissions(at(dir + "/MSSCCPRJ.SCC"), c.mode, fs::perm_options::replace);
    Result r = bind({arg(dir)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read(dir + "/MSSCCPRJ.SCC"), old + section("App.sln"));
    const fs::perms now = fs::status(at(dir + "/MSSCCPRJ.SCC")).permissions();
    EXPECT_EQ(now & c.expected, c.mode & c.expected) << std::oct << static_cast<int>(now);
    std::printf("figure: %s: a binding file of mode %o rewritten: mode %o\n",
                target().windows() ? "corvane.exe under Wine" : "native", static_cast<int>(c.mode),
                static_cast<int>(now));
  }
}

// A directory whose bindings would make a binding file larger than corvane
// reads back (16 MiB) keeps its file: the run reports it and ends with
// status 2, and a second run says the same and changes nothing. Long
// connection values make each section about 1 KiB.
TEST_F(Runs, ABindingFileThatWouldPassTheReadLimitIsNotWritten) {
  // The limit is the binder's, the same on every system; under Wine the
  // tree of 17,500 files would take long to set up and read back.
  if (target().windows()) GTEST_SKIP() << "checked natively; the sparse files of HostileTrees check it under Wine";
  const std::string client(900, 'c');
  const std::string old = std::string(kHeader) + "[Other.sln]\r\nSCC_Aux_Path=x\r\n";
  write("big/MSSCCPRJ.SCC", old);
  make_dir("big");
  const int files = 17500;  // about 17 MiB of sections
  for (int i = 0; i < files; ++i) testing::write_file(at("big/P" + std::to_string(i) + ".sln"));
  write("small/App.sln");
  const std::string error = "corvane: " + native("big/MSSCCPRJ.SCC") + ": would grow larger than 16 MiB; left as it is";
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE("run " + std::to_string(pass));
    Result r = run({"-q", kPort, kUser, client, arg("big"), arg("small")});
    EXPECT_EQ(r.status, 2) << r.err.substr(0, 2000);
    EXPECT_EQ(lines_of(r.err), Lines{error});
    EXPECT_EQ(read("big/MSSCCPRJ.SCC"), old);
    EXPECT_EQ(read("small/MSSCCPRJ.SCC"),
              std::string(kHeader) + section("App.sln", "\"Q9SCC#1666##ann##" + client + "\""));
    EXPECT_EQ(testing::temp_files_below(at("big")), std::vector<fs::path>{});
  }
}

// A name holding a C1 control (U+009B, a terminal's CSI, as UTF-8 C2 9B)
// is printed with "?" in its place, as C0 controls and DEL are.
TEST_F(Runs, ControlCharactersOfEveryKindArePrintedAsQuestionMarks) {
  const std::string csi = "\xc2\x9b";
  write("A" + csi + "31m.sln");
  write("sub" + csi + "2J/B.sln");
  Lines out = {"Creating new binding file: ./sub?2J/MSSCCPRJ.SCC", "Writing binding for: ./sub?2J/B.sln"};
  Lines err;
  if (target().windows()) {
    // Windows names are UTF-16; the section name must be spelled in the
    // ANSI code page, which has no U+009B.
    err = {"corvane: ./A?31m.sln: name cannot be represented in the ANSI code page"};
  } else {
    out.push_back("Creating new binding file: ./MSSCCPRJ.SCC");
    out.push_back("Writing binding for: ./A?31m.sln");
    // Not UTF-8 as a whole: 0x9B alone is a character of some 8-bit set.
    write("latin/C\x9b.sln");
    out.push_back("Creating new binding file: ./latin/MSSCCPRJ.SCC");
    out.push_back("Writing binding for: ./latin/C\x9b.sln");
  }
  for (std::string& l : out) l = native(l);
  for (std::string& l : err) l = native(l);
  Result r = bind();
  EXPECT_EQ(r.status, err.empty() ? 0 : 2) << r.err;
  Lines printed = lines_of(r.out);
  std::sort(printed.begin(), printed.end());
  std::sort(out.begin(), out.end());
  EXPECT_EQ(printed, out);
  EXPECT_EQ(lines_of(r.err), err);
  EXPECT_EQ(read("sub" + csi + "2J/MSSCCPRJ.SCC"), new_binding_file({"B.sln"}));
}

}  // namespace
}  // namespace corvane::e2e
