// corvane interrupted at random moments while it rewrites large binding
// files: SIGKILL, after which every binding file holds its old or its
// complete new content and the next run removes the temporary files that
// the killed one left; SIGINT, SIGTERM and SIGHUP, after which not even a temporary
// file is left. The delays come from a seeded generator; the seed is
// printed, and CORVANE_KILL_SEED replays it. Each kind of signal must have
// ended runs midway, some binding files written and some not, and SIGKILL
// must have left temporary files for the next run to remove: rounds go on
// until it has, up to a bound, and the test fails when it has not.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child.hpp"
#include "harness.hpp"
#include "support.hpp"

namespace corvane::reliability {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using testing::read_file;
using testing::RunResult;
using testing::read_file_if_there;
using testing::temp_files_below;
using testing::write_file;

const std::string header(testing::kBindingHeader);

// Trees written side by side, each by its own run, so that the rounds take
// less time; the big directories' binding files are what takes the writes
// a moment.
constexpr int trees_at_once = 4;
const std::vector<std::string> big_dirs = {"big0", "big1", "big2"};
const std::vector<std::string> big_projects = {"A.sln", "B.vcproj"};
constexpr const char* fresh_dir = "fresh";  // its binding file is new in every round
constexpr const char* fresh_project = "C.sln";

std::string aux_value(const std::string& client) { return testing::aux_value("1666", "ann", client); }

// A binding file of about 400 kB, in few long lines: another program's
// sections around those of the directory's projects, whose keys hold `aux`
// and `project`. The bindings of a run replace those two lines in place, so
// that the file after a run is this one with the run's values.
std::string big_binding_file(const std::string& aux, const std::string& project) {
  std::string s = header;
  s += "[Other.sln]\r\nSCC_Aux_Path=\"Q9SCC#9##x##y\"\r\nSCC_Project_Name=Other\r\n";
  for (const std::string& p : big_projects) s += testing::section(p, aux, project);
  s += "[Blob]\r\n";
  for (int i = 0; i < 50; ++i) s += "k" + std::to_string(i) + "=" + std::string(8000, static_cast<char>('a' + i % 26)) + "\r\n";
  return s;
}

struct Tree {
  fs::path root;
  // Binding files by path, with their content before the current round
  // (nothing: none) and the content that the round's run writes.
  std::map<fs::path, std::optional<std::string>> old_content;
  std::map<fs::path, std::string> new_content;
  fs::path err;

  void lay_out() {
    for (const std::string& d : big_dirs) {
      for (const std::string& p : big_projects) write_file(root / d / p);
      write_file(root / d / "MSSCCPRJ.SCC", big_binding_file("\"Q9SCC#old##ann##ws\"", "old"));
    }
    write_file(root / fresh_dir / fresh_project);
  }

  // Sets the round's expectations for a run with `client`, and removes the
  // fresh directory's binding file so that the run creates it anew.
  void prepare(const std::string& client) {
    old_content.clear();
    new_content.clear();
    const std::string aux = aux_value(client);
    const std::string after = big_binding_file(aux, "Tandrell Project");
    for (const std::string& d : big_dirs) {
      fs::path f = root / d / "MSSCCPRJ.SCC";
      old_content[f] = read_file(f);
      new_content[f] = after;
    }
    fs::path f = root / fresh_dir / "MSSCCPRJ.SCC";
    fs::remove(f);
    old_content[f] = std::nullopt;
    new_content[f] = testing::new_binding_file({fresh_project}, aux);
  }

  // A run of corvane over the tree with `client`; standard error into
  // the file `err` when it is given.
  testing::ChildSpec run_spec(const std::string& client, bool keep_err) const {
    testing::ChildSpec s;
    s.argv = {e2e::target().binary, "1666", "ann", client, root.string()};
    s.out = testing::Stream::to_null();
    s.err = keep_err ? testing::Stream::to_file(err) : testing::Stream::to_null();
    return s;
  }

  // Every binding file holds its old or its new content; which, by path.
  void expect_old_or_new(const std::string& when, std::map<fs::path, bool>* is_new = nullptr) const {
    for (const auto& [f, after] : new_content) {
      std::optional<std::string> now = read_file_if_there(f);
      const bool new_one = now && *now == after;
      const bool old_one = now == old_content.at(f);
      EXPECT_TRUE(new_one || old_one) << when << ": " << f << " holds neither its old nor its new content ("
                                      << (now ? std::to_string(now->size()) + " bytes" : "missing") << ")";
      if (is_new) (*is_new)[f] = new_one;
    }
  }
  void expect_new(const std::string& when) const {
    for (const auto& [f, after] : new_content) EXPECT_EQ(read_file_if_there(f), after) << when << ": " << f;
  }
};

struct Figures {
  int started = 0;
  int ended_by_signal = 0;  // the signal found the run still going
  int left_temp = 0;        // ... and a temporary file stayed behind
  int partly_written = 0;   // ... some binding files new, some old
};

class Interrupted : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* s = std::getenv("CORVANE_KILL_SEED");
    seed_ = s ? std::strtoull(s, nullptr, 10) : 20261222;
    std::printf("figure: interrupted runs: seed %llu (CORVANE_KILL_SEED replays it)\n",
                static_cast<unsigned long long>(seed_));
    RecordProperty("seed", std::to_string(seed_));
    for (int t = 0; t < trees_at_once; ++t) {
      Tree tree;
      tree.root = scratch_ / ("tree" + std::to_string(t));
      tree.err = scratch_ / ("err" + std::to_string(t));
      tree.lay_out();
      trees_.push_back(std::move(tree));
    }
  }
  void TearDown() override {
    if (HasFailure()) scratch_.keep();
  }

  // Runs every tree to completion with `client`; returns how long the
  // slowest run took, which sets the range of the delays.
  Clock::duration complete_runs(const std::string& client, const std::string& when) {
    const Clock::time_point t0 = Clock::now();
    std::vector<testing::Child> children;
    for (const Tree& t : trees_) children.emplace_back(t.run_spec(client, true));
    std::vector<RunResult> results;
    for (testing::Child& c : children) {
      EXPECT_TRUE(c.started()) << when << ": " << c.error();
      results.push_back(c.finish());
    }
    const Clock::duration span = Clock::now() - t0;
    for (std::size_t i = 0; i < trees_.size(); ++i) {
      EXPECT_EQ(results[i].status, 0) << when;
      EXPECT_EQ(read_file(trees_[i].err), "") << when;
      trees_[i].expect_new(when);
      EXPECT_EQ(temp_files_below(trees_[i].root), std::vector<fs::path>{}) << when << ": not removed";
    }
    return span;
  }

  // At least `rounds` rounds, and more (up to `most`) until the signal has
  // ended runs midway and, for SIGKILL, left temporary files: every tree's
  // run gets `sig` after its own random delay, then a complete run follows.
  // Each round binds with a client of its own, so that every run has all
  // binding files to rewrite.
  Figures interrupt(int sig, int rounds, int most, const char* label) {
    Figures fig;
    std::mt19937_64 rng(seed_ ^ static_cast<std::uint64_t>(sig));
    for (Tree& t : trees_) t.prepare(std::string(label) + "-calibration");
    const Clock::duration span = complete_runs(std::string(label) + "-calibration", "calibration");
    const auto max_us = std::chrono::duration_cast<std::chrono::microseconds>(span).count() * 6 / 5;
    std::uniform_int_distribution<long long> delay_us(0, std::max<long long>(max_us, 1000));

    auto enough = [&] { return fig.partly_written > 0 && (sig != SIGKILL || fig.left_temp > 0); };
    for (int r = 0; (r < rounds || (!enough() && r < most)) && !HasFailure(); ++r) {
      const std::string client = std::string(label) + "-" + std::to_string(r);
      struct Run {
        testing::Child child;
        Clock::time_point at;  // when the signal is sent: a random moment of the run, not an order of events
        std::size_t tree;
      };
      std::vector<Run> runs;
      for (std::size_t i = 0; i < trees_.size(); ++i) {
        trees_[i].prepare(client);
        const long long d = delay_us(rng);
        const Clock::time_point now = Clock::now();
        runs.push_back({testing::Child(trees_[i].run_spec(client, false)), now + std::chrono::microseconds(d), i});
        EXPECT_TRUE(runs.back().child.started()) << runs.back().child.error();
        ++fig.started;
      }
      std::vector<std::size_t> order(runs.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return runs[a].at < runs[b].at; });
      for (std::size_t i : order) {
        std::this_thread::sleep_until(runs[i].at);
        runs[i].child.signal(sig);  // a run that has ended is a zombie until waited for
      }
      for (Run& run : runs) {
        const RunResult ended = run.child.finish();
        const Tree& t = trees_[run.tree];
        const std::string when =
            std::string(label) + " round " + std::to_string(r) + ", tree " + std::to_string(run.tree);
        const bool signalled = ended.signal == sig;
        EXPECT_TRUE(signalled || ended.status == 0) << when << ": status " << ended.status;
        std::map<fs::path, bool> is_new;
        t.expect_old_or_new(when, &is_new);
        const std::vector<fs::path> temps = temp_files_below(t.root);
        if (sig != SIGKILL) {
          EXPECT_EQ(temps, std::vector<fs::path>{}) << when << ": the handler left them";
        }
        if (!signalled) continue;
        ++fig.ended_by_signal;
        if (!temps.empty()) ++fig.left_temp;
        const auto news = std::count_if(is_new.begin(), is_new.end(), [](const auto& e) { return e.second; });
        if (news != 0 && news != static_cast<long>(is_new.size())) ++fig.partly_written;
      }
      // The next complete run writes everything and takes the leftovers away.
      complete_runs(client, std::string(label) + " round " + std::to_string(r) + ", the run after");
    }
    return fig;
  }

  // The figures that show the test tried what it claims: runs ended
  // midway by the signal, and for SIGKILL temporary files left behind.
  static void expect_figures(int sig, const Figures& f) {
    EXPECT_GT(f.ended_by_signal, 0) << "no run was still going when the signal came";
    EXPECT_GT(f.partly_written, 0) << "no run was ended between two binding files";
    if (sig == SIGKILL) {
      EXPECT_GT(f.left_temp, 0) << "no killed run left a temporary file for the next run";
    }
  }

  static void print(const char* label, const Figures& f) {
    std::printf("figure: %s: %d runs started, %d ended by the signal, %d of them midway (some binding files new, some old), "
                "%d left a temporary file\n",
                label, f.started, f.ended_by_signal, f.partly_written, f.left_temp);
    ::testing::Test::RecordProperty(std::string(label) + "_runs", f.started);
    ::testing::Test::RecordProperty(std::string(label) + "_ended_by_signal", f.ended_by_signal);
    ::testing::Test::RecordProperty(std::string(label) + "_left_temp", f.left_temp);
  }

  testing::ScratchDir scratch_{"kill"};
  std::uint64_t seed_ = 0;
  std::vector<Tree> trees_;
};

TEST_F(Interrupted, KilledRunsLeaveOldOrNewContentAndTheNextRunTidiesUp) {
  // 50 rounds of four runs: 200 kills, and up to 150 rounds in all until
  // the figures are there.
  const Figures f = interrupt(SIGKILL, 50, 150, "SIGKILL");
  print("SIGKILL", f);
  expect_figures(SIGKILL, f);
}

TEST_F(Interrupted, SIGINTSIGTERMAndSIGHUPRemoveTheTemporaryFileBeingWritten) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const char* label = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
    const Figures f = interrupt(sig, 15, 60, label);
    print(label, f);
    expect_figures(sig, f);
  }
}

}  // namespace
}  // namespace corvane::reliability
