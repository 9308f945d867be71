// Runs of the built program at once over one bound tree, each editing the
// same existing binding files with other bindings: natively, and
// corvane.exe under one Wine server, where the runs' hold on a binding file
// from its read to its rename is a named mutex of the directory rather than
// a lock on the file.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace corvane::e2e {
namespace {

class ConcurrentEdits : public E2E {};

// Four runs at once, two plain and two with "-x foo", over directories
// that each hold a.sln, b.foo and a binding file with another provider's
// section, in rounds. Every run reads the file, edits it and puts its
// version in place; one that put in place an edit of a file another run
// had replaced meanwhile would drop that run's [b.foo] (or, where the other
// wrote first, its own). Every directory must end with the other
// provider's section, [a.sln] and [b.foo]; every run with status 0 and no
// error line; no temporary file is left. The figure counts the binding
// files that lack a section.
TEST_F(ConcurrentEdits, FourRunsWithDifferentExclusionsKeepEverySection) {
  constexpr int dirs = 300, runs = 4, rounds = 3;
  const std::string other = std::string(kHeader) + "[Other.sln]\r\nSCC_Aux_Path=\"OTHER#x\"\r\nSCC_Project_Name=Other\r\n";
  const std::string expected = other + section("a.sln") + section("b.foo");
  long lost = 0, failed_runs = 0, error_lines = 0, left = 0;
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string top = "r" + std::to_string(round);
    std::vector<std::string> laid;
    for (int i = 0; i < dirs; ++i) {
      const std::string dir = top + "/d" + std::to_string(i / 30) + "/e" + std::to_string(i % 30);
      write(dir + "/a.sln");
      write(dir + "/b.foo");
      write(dir + "/MSSCCPRJ.SCC", other);
      laid.push_back(dir);
    }
    std::vector<Result> results(runs);
    std::vector<std::thread> threads;
    for (int r = 0; r < runs; ++r)
      threads.emplace_back([&, r] {
        std::vector<std::string> args = {"-q"};
        if (r % 2 == 1) args.insert(args.end(), {"-x", "foo"});
        args.insert(args.end(), {kPort, kUser, kClient, arg(top)});
        results[static_cast<std::size_t>(r)] = run(args);
      });
    for (std::thread& t : threads) t.join();
    for (const Result& r : results) {
      EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
      EXPECT_EQ(lines_of(r.err), Lines{}) << r.err.substr(0, 2000);
      failed_runs += r.status != 0;
      error_lines += static_cast<long>(lines_of(r.err).size());
    }
    long lost_now = 0;
    for (const std::string& dir : laid) lost_now += read(dir + "/MSSCCPRJ.SCC") != expected;
    EXPECT_EQ(lost_now, 0);
    lost += lost_now;
    const std::vector<fs::path> temps = testing::temp_files_below(at(top));
    EXPECT_EQ(temps, std::vector<fs::path>{});
    left += static_cast<long>(temps.size());
    // Compared whole above: the platform reader of the Windows runs need
    // not read every file again.
    if (!HasFailure()) fs::remove_all(at(top));
  }
  std::printf("figure: %s: %d runs side by side (two with -x foo), %d rounds over %d bound directories: "
              "%ld binding files lacking a section, %ld runs failed, %ld error lines, %ld temporary files left\n",
              target().windows() ? "corvane.exe under Wine" : "native", runs, rounds, dirs, lost, failed_runs,
              error_lines, left);
}

}  // namespace
}  // namespace corvane::e2e
