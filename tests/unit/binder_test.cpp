// The binder through a recording events object: no streams, no process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/tree_binder.hpp"
#include "hooks.hpp"
#include "platform/fs.hpp"
#include "platform/process_services.hpp"
#include "events.hpp"
#include "support.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

const std::string sep(1, platform::path_separator);

using Recorder = testing::RecordedEvents;

class Binder : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) root_.keep();
  }
  void write(const std::string& rel, const std::string& bytes = "") { testing::write_file(root_ / rel, bytes); }
  std::vector<std::string> bind(BindSettings settings, const platform::FileSystem& fs = platform::FileSystem()) {
    if (settings.aux_path_value.empty()) settings.aux_path_value = "\"Q9SCC#p##u##c\"";
    Recorder r;
    TreeBinder binder(fs, std::move(settings), r);
    const std::string root = root_.path().string();
    binder.bind_tree(root, root.size());
    return r.lines;
  }
  testing::ScratchDir root_{std::string("binder-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(Binder, ARootThatEndsInTheSeparatorShowsAsTheDot) {
  write("App.sln");
  BindSettings s;
  s.mode = Mode::dry_run;
  Recorder r;
  TreeBinder binder(platform::FileSystem(), std::move(s), r);
  const std::string root = root_.path().string() + sep;
  binder.bind_tree(root, root.size());
  EXPECT_EQ(r.lines, (std::vector<std::string>{"created ." + sep + "MSSCCPRJ.SCC", "written ." + sep + "|App.sln"}));
}

TEST_F(Binder, AddedExtensionsComeAfterTheTableInTheOrderGiven) {
  for (const char* f : {"b.fsproj", "a.VCXPROJ", "z.sln", "x.vcxproj.user", "y.wixproj", "w.csproj"}) write(f);
  BindSettings s;
  s.mode = Mode::dry_run;
  struct Add {
    const char* ext;
    bool added;
  };
  // A type the table holds, or one that an earlier extension already
  // covers, adds nothing: no file is ever bound twice.
  const Add adds[] = {{"vcxproj", true}, {"SLN", false}, {"fsproj", true}, {"x.sln", false},
                      {"vcxproj.user", true}, {"user.vcxproj", false}, {"FSPROJ", false}};
  for (const Add& a : adds) EXPECT_EQ(s.patterns.add_extension(a.ext), a.added) << a.ext;
  const std::vector<std::string> lines = bind(std::move(s));
  EXPECT_EQ(lines, (std::vector<std::string>{"created ." + sep + "MSSCCPRJ.SCC", "written .|z.sln",
                                              "written .|w.csproj", "written .|a.VCXPROJ", "written .|b.fsproj",
                                              "written .|x.vcxproj.user"}));
}

TEST_F(Binder, ChecksAndUnbindsTellWhatARunWouldChange) {
  write("cur/Up.sln");
  write("cur/MSSCCPRJ.SCC", testing::new_binding_file({"Up.sln"}, "\"Q9SCC#p##u##c\""));
  write("new/New.sln");
  write("old/Old.sln");
  write("old/MSSCCPRJ.SCC", "[Old.sln]\r\nSCC_Aux_Path=\"Q9SCC#p##u##other\"\r\n");
  BindSettings check;
  check.mode = Mode::check;
  std::vector<std::string> lines = bind(check);
  EXPECT_EQ(lines, (std::vector<std::string>{"missing ." + sep + "new" + sep + "MSSCCPRJ.SCC",
                                              "stale ." + sep + "old" + sep + "MSSCCPRJ.SCC"}));

  BindSettings unbind;
  unbind.unbind = true;
  lines = bind(unbind);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"file removed ." + sep + "cur" + sep + "MSSCCPRJ.SCC",
                                              "file removed ." + sep + "old" + sep + "MSSCCPRJ.SCC",
                                              "removed ." + sep + "cur|Up.sln", "removed ." + sep + "old|Old.sln"}));
  EXPECT_FALSE(fs::exists(root_ / "cur" / "MSSCCPRJ.SCC"));
  EXPECT_FALSE(fs::exists(root_ / "old" / "MSSCCPRJ.SCC"));
  EXPECT_TRUE(fs::exists(root_ / "cur" / "Up.sln"));
}

// A binding file that starts with a UTF-8 byte-order mark is read as UTF-8
// (as the reader reads it): its section names are written and found in
// UTF-8, on Windows too, where a file without the mark gets the ANSI code
// page's spelling. The mark stays, and a line end comes between it and a
// header that followed it.
TEST_F(Binder, AfterAByteOrderMarkSectionsAreNamedInUtf8) {
  const std::string mark = "\xEF\xBB\xBF", cafe = "Caf\xC3\xA9.vbp";  // Café.vbp
  auto u8 = [](const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); };
  for (const std::string dir : {"found", "added"}) {
    testing::write_file(root_.path() / dir / u8(cafe));
    testing::write_file(root_.path() / dir / "B.sln");
  }
  write("found/MSSCCPRJ.SCC", mark + "[" + cafe + "]\r\nSCC_Aux_Path=\"OTHER#x\"\r\n");
  write("added/MSSCCPRJ.SCC", mark + std::string(testing::kBindingHeader));
  const std::string aux = "SCC_Aux_Path=\"Q9SCC#p##u##c\"\r\nSCC_Project_Name=Tandrell Project\r\n";
  std::vector<std::string> lines = bind(BindSettings{});
  std::sort(lines.begin(), lines.end());
  // The section found in UTF-8 is the one taken over.
  const std::string found_file = (root_.path() / "found" / "MSSCCPRJ.SCC").string();
  EXPECT_EQ(lines, (std::vector<std::string>{"taken over " + found_file + ": " + cafe + "=\"OTHER#x\"",
                                              "updated ." + sep + "added" + sep + "MSSCCPRJ.SCC",
                                              "updated ." + sep + "found" + sep + "MSSCCPRJ.SCC",
                                              "written ." + sep + "added|B.sln", "written ." + sep + "added|" + cafe,
                                              "written ." + sep + "found|B.sln", "written ." + sep + "found|" + cafe}));
  EXPECT_EQ(testing::read_file(root_.path() / "found" / "MSSCCPRJ.SCC"),
            mark + "\r\n[" + cafe + "]\r\n" + aux + "[B.sln]\r\n" + aux);
  EXPECT_EQ(testing::read_file(root_.path() / "added" / "MSSCCPRJ.SCC"),
            mark + std::string(testing::kBindingHeader) + "[B.sln]\r\n" + aux + "[" + cafe + "]\r\n" + aux);

  BindSettings check;
  check.mode = Mode::check;
  EXPECT_EQ(bind(check), std::vector<std::string>{});

  BindSettings unbind;
  unbind.unbind = true;
  lines = bind(unbind);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"file removed ." + sep + "added" + sep + "MSSCCPRJ.SCC",
                                              "file removed ." + sep + "found" + sep + "MSSCCPRJ.SCC",
                                              "removed ." + sep + "added|B.sln", "removed ." + sep + "added|" + cafe,
                                              "removed ." + sep + "found|B.sln", "removed ." + sep + "found|" + cafe}));
}

TEST_F(Binder, AWideDirectoryReadInPiecesBindsInPatternThenNameOrder) {
  // Many more entries than a piece of a listing holds, with the project
  // files of two patterns spread over all the pieces, the binding file
  // and a stale temporary file among them: the bindings come pattern by
  // pattern, each in the order of their names across the pieces.
  for (int i = 0; i < 5000; ++i) {
    std::string name = std::to_string(i);
    name += i % 997 == 5 ? ".vcproj" : i % 1201 == 7 ? ".sln" : ".cpp";
    write(name);
  }
  write("MSSCCPRJ.SCC", "[Other]\r\nk=v\r\n");
  write("MSSCCPRJ.SCC.old");
  write("MSSCC~0A1B2C");
  std::vector<std::string> slns, vcprojs;
  for (const fs::directory_entry& e : fs::directory_iterator(root_.path())) {
    const std::string n = e.path().filename().string();
    if (n.size() > 4 && n.substr(n.size() - 4) == ".sln") slns.push_back(n);
    if (n.size() > 7 && n.substr(n.size() - 7) == ".vcproj") vcprojs.push_back(n);
  }
  // Each pattern's in the order of their names, across the pieces.
  slns = testing::name_order(slns);
  vcprojs = testing::name_order(vcprojs);
  for (std::string& n : slns) n = "written .|" + n;
  for (std::string& n : vcprojs) n = "written .|" + n;
  ASSERT_EQ(slns.size() + vcprojs.size(), 11u);
  std::vector<std::string> expected = {"updated ." + sep + "MSSCCPRJ.SCC"};
  expected.insert(expected.end(), slns.begin(), slns.end());
  expected.insert(expected.end(), vcprojs.begin(), vcprojs.end());
  BindSettings s;
  s.mode = Mode::dry_run;
  EXPECT_EQ(bind(s), expected);
  s.jobs = 4;
  EXPECT_EQ(bind(s), expected);
}

// Listings in a shuffled order of completion, as ShuffledListings, and the
// `refuse_at`-th start of a worker thread refused (0: none), as a system
// out of threads would.
// The refusal is installed for the process while the object lives.
struct RefusedThreads : testing::ShuffledListings, platform::ThreadStartHook {
  RefusedThreads(unsigned seed, int refuse_at)
      : ShuffledListings(seed), refuse_at(refuse_at), before_(platform::set_thread_start_hook(this)) {}
  ~RefusedThreads() override { platform::set_thread_start_hook(before_); }
  bool refuse() override {
    std::lock_guard<std::mutex> lock(m);
    return ++starts == refuse_at;
  }
  int refuse_at;
  int starts = 0;
  std::mutex m;

 private:
  platform::ThreadStartHook* before_;
};

// A tree of uneven shape: wide levels, deep chains (one of 80 levels),
// project files here and there, existing binding files; returns the
// directories that are to fail.
std::vector<std::string> make_uneven_tree(const fs::path& root) {
  std::mt19937 shape(20261222);
  std::vector<std::string> dirs = {""};
  std::vector<std::string> fail_paths;
  auto put = [&](const std::string& rel, const std::string& bytes = "") { testing::write_file(root / rel, bytes); };
  for (int i = 0; i < 400; ++i) {
    const std::string parent = i < 80 ? dirs.back() : dirs[shape() % dirs.size()];
    const std::string dir = parent + (parent.empty() ? "" : sep) + "d" + std::to_string(i);
    dirs.push_back(dir);
    fs::create_directories(root / dir);
    if (shape() % 3 == 0) put(dir + sep + "P" + std::to_string(i) + ".sln");
    if (shape() % 5 == 0) put(dir + sep + "Q" + std::to_string(i) + ".vcproj");
    if (shape() % 7 == 0) put(dir + sep + "MSSCCPRJ.SCC", "[Other]\r\nk=v\r\n");
    if (shape() % 37 == 0) fail_paths.push_back((root / dir).string());
  }
  return fail_paths;
}

// Where two runs' events part, for a message shorter than both lists.
std::string first_difference(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  auto at = [](const std::vector<std::string>& v, std::size_t k) { return k < v.size() ? v[k] : "(end)"; };
  return "event " + std::to_string(i) + " of " + std::to_string(want.size()) + ": got \"" + at(got, i) +
         "\", one thread tells \"" + at(want, i) + "\"";
}

TEST_F(Binder, ManyJobsTellExactlyWhatOneTells) {
  const std::vector<std::string> fail_paths = make_uneven_tree(root_.path());
  for (Mode mode : {Mode::check, Mode::dry_run}) {
    BindSettings one;
    one.mode = mode;
    testing::ShuffledListings faults_one(1);
    faults_one.fail_paths = fail_paths;
    const std::vector<std::string> expected = bind(one, platform::FileSystem(&faults_one));
    ASSERT_GT(expected.size(), 100u);
    // With a held-back limit of one byte, every worker but the one told
    // next waits at each directory with output, and that one never does.
    for (std::size_t limit : {BindSettings{}.held_output_limit, std::size_t{1}}) {
      for (unsigned jobs : {2u, 8u}) {
        for (unsigned seed : {1u, 2u, 3u}) {
          BindSettings many;
          many.mode = mode;
          many.jobs = jobs;
          many.held_output_limit = limit;
          testing::ShuffledListings faults(seed * 7919 + jobs);
          faults.fail_paths = fail_paths;
          EXPECT_EQ(bind(many, platform::FileSystem(&faults)), expected)
              << "jobs " << jobs << ", seed " << seed << ", held-back limit " << limit;
        }
      }
    }
  }
  // Written for real, with many jobs, the files are what one job writes.
  BindSettings write_many;
  write_many.jobs = 8;
  const std::vector<std::string> written = bind(write_many);
  BindSettings again;
  again.mode = Mode::check;
  EXPECT_EQ(bind(again), std::vector<std::string>{}) << "a check after the run still finds work";
  EXPECT_GT(written.size(), 100u);
}

TEST_F(Binder, LimitsMakeASmallerWalkThatTellsWhatOneThreadTells) {
  // Threads that cannot be started and a small budget of open directories
  // (the walk takes at least 2 * jobs + 1: past it, directories above are
  // closed and opened again through ".." on the way back up).
  const std::vector<std::string> fail_paths = make_uneven_tree(root_.path());
  BindSettings one;
  one.mode = Mode::dry_run;
  RefusedThreads faults_one(1, 0);
  faults_one.fail_paths = fail_paths;
  const std::vector<std::string> expected = bind(one, platform::FileSystem(&faults_one));
  ASSERT_GT(expected.size(), 100u);
  struct Case {
    unsigned jobs;
    int refuse_at;
    std::size_t budget;
  };
  const Case cases[] = {
      {8, 1, 0},  // no worker starts: the caller's thread walks alone
      {8, 2, 0},  // one worker
      {8, 7, 0},  // all but the last
      {1, 0, 1},  // one thread, three directories
      {2, 0, 1},  {8, 0, 1}, {8, 0, 24}, {8, 3, 1},
  };
  for (const Case& c : cases) {
    for (unsigned seed : {1u, 2u}) {
      BindSettings s;
      s.mode = Mode::dry_run;
      s.jobs = c.jobs;
      s.directory_budget = c.budget;
      RefusedThreads faults(seed * 31 + c.jobs, c.refuse_at);
      faults.fail_paths = fail_paths;
      const std::vector<std::string> got = bind(s, platform::FileSystem(&faults));
      EXPECT_TRUE(got == expected) << first_difference(got, expected) << "\njobs " << c.jobs << ", thread start " << c.refuse_at << " refused, budget " << c.budget << ", seed "
          << seed;
      if (c.refuse_at != 0) {
        EXPECT_GE(faults.starts, c.refuse_at) << "the refusal was never reached";
      }
    }
  }
}

TEST_F(Binder, RootsWalkedSideBySideAreToldInTheOrderTheyWereAdded) {
  // Roots of every shape, each tree's files named after its root: small
  // bushy trees, a chain, one directory, a root that does not exist, the
  // same root twice. However the workers take them, the events are those
  // of one thread walking the roots one after another: the root walked
  // again (a dry run) finds the binding files that its first walk would
  // have made, and tells no creation.
  std::vector<std::string> roots;
  for (unsigned k = 0; k < 6; ++k) {
    std::mt19937 shape(k + 1);
    const std::string top = "r" + std::to_string(k);
    std::vector<std::string> dirs = {top};
    for (int i = 0; i < 60; ++i) {
      const std::string dir = dirs[shape() % dirs.size()] + sep + "d" + std::to_string(i);
      dirs.push_back(dir);
      fs::create_directories(root_ / dir);
      if (shape() % 2 == 0) write(dir + sep + "R" + std::to_string(k) + "_" + std::to_string(i) + ".sln");
    }
    roots.push_back((root_ / top).string());
  }
  std::string chain = "chain";
  for (int i = 0; i < 30; ++i) {
    chain += sep + "c";
    write(chain + sep + "C" + std::to_string(i) + ".vcproj");
  }
  write("one" + sep + "One.sln");
  roots.insert(roots.begin() + 2, (root_ / "chain").string());
  roots.insert(roots.begin() + 4, (root_ / "one").string());
  roots.insert(roots.begin() + 5, (root_ / "none").string());
  roots.push_back(roots[0]);
  auto bind_roots = [&](BindSettings s, platform::Hooks* hooks) {
    s.mode = Mode::dry_run;
    s.aux_path_value = "\"Q9SCC#p##u##c\"";
    Recorder r;
    {
      TreeBinder binder(platform::FileSystem(hooks), std::move(s), r);
      for (const std::string& root : roots) {
        binder.add_root(root, root.size());
        r.lines.push_back("-- " + root);  // told by now: everything before it
      }
      binder.finish();
    }
    // Where each root was added is not part of the order told.
    std::vector<std::string> told;
    for (const std::string& l : r.lines)
      if (l.rfind("-- ", 0) != 0) told.push_back(l);
    return told;
  };
  std::vector<std::string> expected, first;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    Recorder r;
    BindSettings s;
    s.mode = Mode::dry_run;
    s.aux_path_value = "\"Q9SCC#p##u##c\"";
    TreeBinder(platform::FileSystem(), std::move(s), r).bind_tree(roots[i], roots[i].size());
    if (i == 0) first = r.lines;
    if (i + 1 == roots.size()) {
      ASSERT_EQ(roots[i], roots[0]);
      ASSERT_EQ(r.lines, first);
      std::erase_if(r.lines, [](const std::string& l) { return l.rfind("created ", 0) == 0; });
      ASSERT_LT(r.lines.size(), first.size());
    }
    expected.insert(expected.end(), r.lines.begin(), r.lines.end());
  }
  ASSERT_GT(expected.size(), 100u);
  EXPECT_EQ(bind_roots(BindSettings{}, nullptr), expected) << "one job";
  for (std::size_t limit : {BindSettings{}.held_output_limit, std::size_t{1}}) {
    for (unsigned seed : {1u, 2u, 3u}) {
      BindSettings many;
      many.jobs = 8;
      many.held_output_limit = limit;
      testing::ShuffledListings faults(seed);
      const std::vector<std::string> got = bind_roots(many, &faults);
      EXPECT_TRUE(got == expected) << first_difference(got, expected) << "\nseed " << seed << ", held-back limit "
                                   << limit;
    }
  }
}

// Every file under `top`, by its path below it, with its bytes.
std::map<std::string, std::string> files_under(const fs::path& top) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(top))
    if (!e.is_symlink() && e.is_regular_file())
      files[fs::relative(e.path(), top).generic_string()] = testing::read_file(e.path());
  return files;
}

// Trees that lie inside, contain or are trees added before them, as
// directory arguments or where lines give them: whatever the jobs, the
// timing of the listings and the held-back limit, the events and the files
// are those of one thread walking the roots in turn. A run creates each
// binding file once; a dry run tells what the run tells; a check names each
// file once.
TEST_F(Binder, OverlappingTreesAreWalkedAsOneThreadWalksThem) {
  const fs::path top = root_.path();
  auto make_tree = [&] {
    fs::remove_all(top / "R");
    for (const char* d : {"R/a/b/c/c1", "R/a/b/c/c2", "R/a/b/b2", "R/a/a2/p", "R/a/a2/q", "R/x/y", "R/x/z"})
      fs::create_directories(top / d);
    for (const char* f : {"R/Top.sln", "R/a/A.sln", "R/a/b/B.vcproj", "R/a/b/c/C.sln", "R/a/b/c/c1/C1.sln",
                          "R/a/b/c/c2/C2.sln", "R/a/b/b2/B2.csproj", "R/a/a2/p/P.sln", "R/a/a2/q/Q.sln",
                          "R/x/X.sln", "R/x/y/Y.sln", "R/x/z/Z.sln"})
      testing::write_file(top / f, "");
    // One binding file there already, one of them current after a run.
    testing::write_file(top / "R/a/b/MSSCCPRJ.SCC", "[Old.sln]\r\nSCC_Aux_Path=\"elsewhere\"\r\n");
  };
  const std::string r = (top / "R").string();
  std::vector<std::vector<std::string>> shapes = {
      {r, r},                                                   // the same root twice
      {r, r + sep + "a"},                                       // nested, the outer first
      {r + sep + "a", r},                                       // nested, the inner first
      {r + sep + "a", r + sep + "a" + sep + "b", r + sep + "a" + sep + "b" + sep + "c"},  // three deep
      {r + sep + "a" + sep + "b" + sep + "c", r + sep + "a" + sep + "b", r + sep + "a"},  // and upwards
      {r + sep + "x", r + sep + "a", r, r + sep + "a" + sep + "b", r + sep + "x"},       // where lines: repeated, nested
      {r, r + sep + "a" + sep + ".."},                          // another spelling of the same root
  };
#ifndef _WIN32
  fs::create_directory_symlink(top / "R" / "a", top / "link");
  const std::string link = (top / "link").string();
  shapes.push_back({r, link});                    // through a symbolic link, inside
  shapes.push_back({link + sep + "b", link, r});  // and from inside it out
#else
  std::string lower = r;
  lower.back() = 'r';
  shapes.push_back({r, lower + sep + "a"});  // another letter case
#endif
  struct Run {
    std::vector<std::string> lines;
    std::map<std::string, std::string> files;
  };
  auto run = [&](const std::vector<std::string>& roots, Mode mode, unsigned jobs, unsigned most,
                 std::size_t limit, platform::Hooks* hooks) {
    make_tree();
    BindSettings s;
    s.mode = mode;
    s.aux_path_value = "\"Q9SCC#p##u##c\"";
    s.jobs = jobs;
    s.most_jobs = most;
    if (limit != 0) s.held_output_limit = limit;
    Recorder rec;
    {
      TreeBinder binder(platform::FileSystem(hooks), std::move(s), rec);
      // Shown below the scratch directory: each file's line names it alone.
      for (const std::string& root : roots) binder.add_root(root, top.string().size());
      binder.finish();
    }
    return Run{rec.lines, files_under(top / "R")};
  };
  const unsigned processors = std::max(2u, std::thread::hardware_concurrency());
  for (const std::vector<std::string>& roots : shapes) {
    std::string named;
    for (const std::string& root : roots) named += " " + root;
    const Run written = run(roots, Mode::write, 1, 0, 0, nullptr);
    // Each binding file created once, the first time a tree meets it
    // (whatever the spelling of its path): all but the one that was there.
    std::size_t binding_files = 0, created = 0;
    for (const auto& [path, bytes] : written.files) binding_files += path.ends_with("MSSCCPRJ.SCC");
    for (const std::string& l : written.lines) created += l.rfind("created ", 0) == 0;
    EXPECT_EQ(created + 1, binding_files) << "binding files created in" << named;
    for (Mode mode : {Mode::write, Mode::dry_run, Mode::check}) {
      const Run one = mode == Mode::write ? written : run(roots, mode, 1, 0, 0, nullptr);
      if (mode == Mode::dry_run) {
        EXPECT_EQ(one.lines, written.lines) << "a dry run of" << named << " tells what the run tells";
      }
      if (mode == Mode::check) {
        std::vector<std::string> sorted = one.lines;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end())
            << "a check of" << named << " names a file twice";
        EXPECT_EQ(one.lines.size(), binding_files) << "the missing files and the stale one, in" << named;
      }
      struct Case {
        unsigned jobs, most;
        std::size_t limit;
        unsigned seed;
      };
      for (const Case& c : {Case{8, 0, 0, 1}, Case{8, 0, 0, 2}, Case{8, 0, 1, 3}, Case{processors, 64, 0, 4},
                            Case{processors, 64, 1, 5}}) {
        testing::ShuffledListings shuffled(c.seed);
        const Run got = run(roots, mode, c.jobs, c.most, c.limit, &shuffled);
        const std::string where = "\nroots" + named + ", mode " + std::to_string(static_cast<int>(mode)) +
                                  ", jobs " + std::to_string(c.jobs) + ", limit " + std::to_string(c.limit);
        EXPECT_TRUE(got.lines == one.lines) << first_difference(got.lines, one.lines) << where;
        EXPECT_TRUE(got.files == one.files) << "the files differ from one thread's" << where;
      }
    }
  }
}

#ifndef _WIN32
TEST_F(Binder, ADirectoryMovedWhileClosedIsReportedAndNothingOutsideIsEntered) {
  // One thread with three directories open at most. R/a holds s1 and s2,
  // and each of those x and y, each of those p and q. Deep in the first of
  // them, a (which still has its other subdirectory to walk) has been
  // closed; just then, the first subdirectory of a is moved out of the
  // tree, to a place that also holds a directory named like a's other one.
  // On the way back up, ".." is no longer a: a's other subdirectory is
  // reported and left, and the one outside is not bound.
  for (const char* s1 : {"s1", "s2"})
    for (const char* s2 : {"x", "y"})
      for (const char* s3 : {"p", "q"}) write(std::string("a/") + s1 + "/" + s2 + "/" + s3 + "/E.sln");
  write("a/s1/S.sln");
  write("a/s2/S.sln");
  testing::ScratchDir outside("binder-outside");
  // Which subdirectory the walk enters first: the first by name.
  auto first_of = [](const fs::path& dir) {
    std::vector<std::string> order;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
      if (e.is_directory()) order.push_back(e.path().filename());
    return testing::name_order(order);
  };
  const std::vector<std::string> order = first_of(root_ / "a");
  ASSERT_EQ(order.size(), 2u);
  const std::string first = order[0], second = order[1];
  const fs::path level2 = root_ / "a" / first / first_of(root_ / "a" / first)[0];
  const fs::path deep = level2 / first_of(level2)[0];
  testing::write_file(outside / second / "X.sln", "");
  testing::Meddler move;
  move.at(platform::Op::open, deep.string(), [&] { fs::rename(root_ / "a" / first, outside / first); });
  BindSettings s;
  s.directory_budget = 3;
  const std::vector<std::string> lines = bind(s, platform::FileSystem(&move));
  EXPECT_EQ(move.not_done(), std::vector<std::string>{});
  const std::string a = (root_ / "a").string();
  const std::string moved = "failure " + a +
                            ": moved while the walk was below it; its remaining subdirectories are left as they are";
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), moved), 1) << all;
  EXPECT_FALSE(fs::exists(outside / second / "MSSCCPRJ.SCC")) << "the walk went outside the tree";
  EXPECT_FALSE(fs::exists(root_ / "a" / second / "MSSCCPRJ.SCC"));
  // What was below the moved directory is bound, where it went.
  EXPECT_TRUE(fs::exists(outside / first / "MSSCCPRJ.SCC"));
  EXPECT_TRUE(fs::exists(outside / first / "x" / "q" / "MSSCCPRJ.SCC"));
  EXPECT_TRUE(fs::exists(outside / first / "y" / "p" / "MSSCCPRJ.SCC"));
}

// A file system that hands a removed directory's inode to the next one
// made: every directory opened again under a path it had before is
// reported with the device and inode it had then (its own stamp stays).
// With `stamps` off, no directory has a stamp: none can be checked.
struct SameInodes final : testing::Meddler {
  void identified(std::string_view path, platform::DirectoryId& id) override {
    std::lock_guard<std::mutex> lock(m);
    if (!stamps) id = platform::DirectoryId{id.device, id.inode};
    if (path.empty()) return;
    const auto [first, inserted] = firsts.emplace(std::string(path), id);
    if (!inserted) {
      id.device = first->second.device;
      id.inode = first->second.inode;
    }
  }
  bool stamps = true;
  std::mutex m;
  std::map<std::string, platform::DirectoryId> firsts;
};

// The subdirectories of `dir` in the order the walk enters them.
std::vector<std::string> walk_order(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    if (e.is_directory()) names.push_back(e.path().filename());
  return testing::name_order(names);
}

TEST_F(Binder, ADirectoryReplacedByOneWithItsInodeIsReportedAndNothingBelowItIsWalked) {
  // As in the test above, a has been closed deep in its first subdirectory
  // when that subdirectory is moved under a new directory that takes a's
  // place, and whose device and inode are a's (SameInodes): the climb back
  // finds them and must still tell the new directory from a.
  for (const char* s1 : {"s1", "s2"})
    for (const char* s2 : {"x", "y"})
      for (const char* s3 : {"p", "q"}) write(std::string("a/") + s1 + "/" + s2 + "/" + s3 + "/E.sln");
  const std::vector<std::string> order = walk_order(root_ / "a");
  ASSERT_EQ(order.size(), 2u);
  const std::string first = order[0], second = order[1];
  const fs::path level2 = root_ / "a" / first / walk_order(root_ / "a" / first)[0];
  const fs::path deep = level2 / walk_order(level2)[0];
  testing::ScratchDir outside("binder-replaced-outside");
  SameInodes hooks;
  hooks.at(platform::Op::open, deep.string(), [&] {
    fs::rename(root_ / "a", outside / "old-a");
    fs::create_directory(root_ / "a");
    fs::rename(outside / "old-a" / first, root_ / "a" / first);
    testing::write_file(root_ / "a" / second / "X.sln", "");
  });
  BindSettings s;
  s.directory_budget = 3;
  const std::vector<std::string> lines = bind(s, platform::FileSystem(&hooks));
  EXPECT_EQ(hooks.not_done(), std::vector<std::string>{});
  const std::string replaced = "failure " + (root_ / "a").string() +
                               ": replaced by another directory while the walk was below it; its remaining "
                               "subdirectories are left as they are";
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), replaced), 1) << all;
  EXPECT_FALSE(fs::exists(root_ / "a" / second / "MSSCCPRJ.SCC")) << "the new directory's subdirectory was walked";
  EXPECT_FALSE(fs::exists(outside / "old-a" / second / "MSSCCPRJ.SCC")) << "the walk went outside the tree";
  EXPECT_TRUE(fs::exists(root_ / "a" / first / "x" / "q" / "MSSCCPRJ.SCC"));
}

TEST_F(Binder, ADirectoryReallyGivenAFreedInodeIsToldFromTheOneThatHadIt) {
  // The same on the file system itself, where it hands a freed inode out
  // again: a's subdirectories are moved out, a is removed, and directories
  // are made outside the tree until one gets a's inode; the chain the walk
  // is in is put under it, beside a subdirectory of its own.
  for (const char* s1 : {"s1", "s2"})
    for (const char* s2 : {"x", "y"})
      for (const char* s3 : {"p", "q"}) write(std::string("a/") + s1 + "/" + s2 + "/" + s3 + "/E.sln");
  const std::vector<std::string> order = walk_order(root_ / "a");
  const std::string first = order[0], second = order[1];
  const fs::path level2 = root_ / "a" / first / walk_order(root_ / "a" / first)[0];
  const fs::path deep = level2 / walk_order(level2)[0];
  testing::ScratchDir outside("binder-reused-outside");
  const auto inode_of = [](const fs::path& p) {
    platform::Directory d;
    platform::FileSystem().open_root(p.string(), d);
    return d.id().inode;
  };
  const std::uint64_t a_inode = inode_of(root_ / "a");
  fs::path taker;
  testing::Meddler move;
  move.at(platform::Op::open, deep.string(), [&] {
    fs::rename(root_ / "a" / first, outside / first);
    fs::rename(root_ / "a" / second, outside / second);
    fs::remove(root_ / "a");
    for (int i = 0; i < 200 && taker.empty(); ++i) {
      const fs::path made = outside / ("n" + std::to_string(i));
      fs::create_directory(made);
      if (inode_of(made) == a_inode) taker = made;
    }
    if (taker.empty()) return;
    fs::rename(outside / first, taker / first);
    testing::write_file(taker / second / "X.sln", "");
  });
  BindSettings s;
  s.directory_budget = 3;
  const std::vector<std::string> lines = bind(s, platform::FileSystem(&move));
  if (taker.empty()) GTEST_SKIP() << "the file system did not hand a's freed inode to any of 200 new directories";
  const std::string replaced = "failure " + (root_ / "a").string() +
                               ": replaced by another directory while the walk was below it; its remaining "
                               "subdirectories are left as they are";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), replaced), 1);
  EXPECT_FALSE(fs::exists(taker / second / "MSSCCPRJ.SCC")) << "the walk bound a directory outside the tree";
}

TEST_F(Binder, DirectoriesThatCannotBeCheckedStayOpenAndWhatIsBeyondTheBudgetIsReported) {
  // A chain of eight levels under the root, a project file in each, with
  // three directories open at most. Checked by their stamps, the chain
  // holds two open at a time and is bound whole; without stamps, no
  // directory is closed to be opened again through "..": the walk holds
  // the root, c1 and c2, and c3 is reported and left, nothing below it
  // walked.
  std::string rel;
  for (int i = 1; i <= 8; ++i) {
    rel += (rel.empty() ? "" : sep) + ("c" + std::to_string(i));
    write(rel + sep + "P.sln");
  }
  for (bool stamps : {true, false}) {
    SameInodes hooks;
    hooks.stamps = stamps;
    BindSettings s;
    s.mode = Mode::dry_run;
    s.directory_budget = 3;
    const std::vector<std::string> lines = bind(s, platform::FileSystem(&hooks));
    std::vector<std::string> failures;
    long written = 0;
    for (const std::string& l : lines) {
      if (l.rfind("failure ", 0) == 0) failures.push_back(l);
      if (l.rfind("written ", 0) == 0) ++written;
    }
    if (stamps) {
      EXPECT_EQ(written, 8);
      EXPECT_EQ(failures, std::vector<std::string>{});
    } else {
      EXPECT_EQ(written, 2);
      const std::string c3 = (root_ / "c1" / "c2" / "c3").string();
      EXPECT_EQ(failures, std::vector<std::string>{"failure " + c3 +
                                                   ": no more directories may be held open, and those above it "
                                                   "cannot be told from others when opened again; it is left as "
                                                   "it is"});
    }
  }
}
#endif

}  // namespace
}  // namespace corvane
