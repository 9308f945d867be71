#include "harness.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

#include "child.hpp"

#include "binding/patterns.hpp"
#include "binding/profile_edit.hpp"

namespace corvane::e2e {

namespace {
Target configured;
}  // namespace

const Target& target() { return configured; }

void E2E::SetUp() {
  ASSERT_FALSE(target().binary.empty()) << "no --binary= given";
  TreeTest::SetUp();
}

void E2E::TearDown() {
  if (target().windows() && !HasFailure()) check_with_platform_reader();
  TreeTest::TearDown();
}

std::string E2E::native(const std::string& text) const {
  if (!target().windows()) return text;
  std::string s;
  for (char c : text) {
    if (c == '/') s += '\\';
    else if (c == '\n') s += "\r\n";
    else s += c;
  }
  return s;
}

std::string E2E::arg(const std::string& rel) const {
  std::string s = rel;
  if (target().windows()) std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

std::string E2E::host_path(const fs::path& p) const {
  if (!target().windows()) return p.string();
  std::string s = "Z:" + p.string();  // Wine's drive for the root of the file system
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

namespace {

// Wine runs of this program, and those that Wine failed to start.
int wine_runs = 0;
int wine_start_failures = 0;

// Prints how often Wine failed to start a program in this run of the suite.
class WineFigures : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!target().windows()) return;
    std::printf("figure: Wine start failures: %d of %d Wine runs ended before Wine had loaded the program, "
                "and were run again\n",
                wine_start_failures, wine_runs);
  }
};

// Wine's trace of a module that it loaded, written by whichever Wine
// process loaded it on the standard error it has ("0108:trace:loaddll:").
bool is_loaddll_trace(std::string_view line) {
  constexpr std::string_view tag = ":trace:loaddll:";
  return line.size() > 4 + tag.size() && line.substr(4, tag.size()) == tag &&
         std::all_of(line.begin(), line.begin() + 4, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Takes Wine's traces out of a run's standard error; tells whether one of
// them says that the program `exe` (its file name) was loaded.
bool take_out_wine_traces(std::string& err, const std::string& exe) {
  const std::string loaded = "\\\\" + exe + "\" at ";  // Loaded L"Z:\\...\\corvane.exe" at 0000000140000000
  std::string kept;
  bool program_loaded = false;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string_view line(err.data() + start, end - start);
    if (is_loaddll_trace(line)) {
      if (line.find(loaded) != std::string_view::npos) program_loaded = true;
    } else {
      kept.append(line);
    }
    start = end;
  }
  err = std::move(kept);
  return program_loaded;
}

}  // namespace

// What prints the figures of the Wine runs when the suite ends.
::testing::Environment* wine_figures() { return new WineFigures; }

namespace {

// Moves the summary at the end of a run's standard output into
// r.summary: the last line when it begins with "Summary: ", with the line
// after it when that begins with "Not bound: ". Anywhere else it stays in
// r.out, where the progress lines expected do not hold it.
void take_out_summary(Result& r) {
  const std::size_t at = r.out.rfind("Summary: ");
  if (at == std::string::npos || (at != 0 && r.out[at - 1] != '\n') || r.out.back() != '\n') return;
  const std::size_t end = r.out.find('\n', at);
  if (end + 1 != r.out.size() && !std::string_view(r.out).substr(end + 1).starts_with("Not bound: ")) return;
  if (end + 1 != r.out.size() && r.out.find('\n', end + 1) + 1 != r.out.size()) return;
  r.summary = r.out.substr(at);
  r.out.resize(at);
}

Result run_program(const std::vector<std::string>& argv, const fs::path& cwd, const Env& env) {
  testing::ChildSpec spec;
  spec.argv = argv;
  spec.cwd = cwd;
  spec.env = env;
  const bool wine = target().windows() && argv.size() > 1 && argv[0] == target().wine;
  if (!wine) return testing::run_child(spec);
  // Now and then, on a loaded machine, Wine fails to start a program: the
  // process ends with status 1 and prints nothing. Wine's trace of the
  // modules it loads (WINEDEBUG=-all,+loaddll, taken out of the output
  // here) tells such a run apart: the program itself was never loaded, so
  // it cannot have answered. Such a run is run again, and counted; a
  // program that was loaded has its run taken as it is.
  const std::string exe = fs::path(argv[1]).filename().string();
  for (int attempt = 0;; ++attempt) {
    Result r = testing::run_child(spec);
    ++wine_runs;
    const std::string raw_err = r.err;
    const bool loaded = take_out_wine_traces(r.err, exe);
    if (loaded || !r.out.empty() || !r.err.empty() || attempt == 2) return r;
    ++wine_start_failures;
    const auto modules = std::count(raw_err.begin(), raw_err.end(), '\n');
    std::printf("Wine did not load %s: status %d, nothing printed, %ld modules loaded by any Wine process "
                "on its standard error; run again\n%s",
                exe.c_str(), r.status, static_cast<long>(modules), raw_err.c_str());
  }
}

}  // namespace

Result run_process(const std::vector<std::string>& argv, const fs::path& cwd, const Env& env) {
  Result r = run_program(argv, cwd, env);
  // corvane's own runs, copies of it included.
  const std::string& program = target().windows() && argv.size() > 1 && argv[0] == target().wine ? argv[1] : argv[0];
  if (fs::path(program).filename() == fs::path(target().binary).filename()) take_out_summary(r);
  return r;
}


testing::ChildSpec E2E::spec(const std::vector<std::string>& args, const std::string& cwd) const {
  testing::ChildSpec s;
  if (target().windows()) s.argv.push_back(target().wine);
  s.argv.push_back(target().binary);
  if (!target().jobs.empty()) s.argv.push_back("-j" + target().jobs);
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  s.cwd = at(cwd);
  s.env = env_;
  return s;
}

Result E2E::run(const std::vector<std::string>& args, const std::string& cwd) {
  const testing::ChildSpec s = spec(args, cwd);
  return run_process(s.argv, s.cwd, s.env);
}

Result E2E::bind(const std::vector<std::string>& dirs, const std::string& cwd) {
  std::vector<std::string> args = {kPort, kUser, kClient};
  for (const std::string& d : dirs) args.push_back(arg(d));
  return run(args, cwd);
}

fs::path E2E::copy_binary_to(const fs::path& dir) const {
  const fs::path copy = dir / fs::path(target().binary).filename();
  fs::copy_file(target().binary, copy);
  fs::permissions(copy, fs::perms::all);
  return copy;
}


namespace {

std::string strip_quotes(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return std::string(v.substr(1, v.size() - 2));
  return std::string(v);
}

bool plain_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Keeps a Wine session open while it lives: a command interpreter that
// reads its commands from a pipe, and ends when the pipe is closed. Without
// it, each run of a Windows program that finds no other one running starts
// the session's system processes anew (over a second each time).
class WineSession {
 public:
  WineSession() : cmd_(spec()) {}
  ~WineSession() { cmd_.finish(); }  // closes its input: the interpreter ends
  WineSession(const WineSession&) = delete;
  WineSession& operator=(const WineSession&) = delete;

 private:
  static testing::ChildSpec spec() {
    testing::ChildSpec s;
    s.argv = {target().wine, "cmd.exe"};
    s.in = testing::Stream::to_pipe();
    s.out = testing::Stream::to_null();
    s.err = testing::Stream::to_null();
    return s;
  }
  testing::Child cmd_;
};

}  // namespace

void E2E::check_with_platform_reader() {
  if (target().profile_reader.empty()) {
    ADD_FAILURE() << "no --profile-reader= given for the Windows suite";
    return;
  }
  std::optional<WineSession> session;  // from the second run of the reader on
  int reader_runs = 0;
  int beyond_max_path = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(tree_, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename() != "MSSCCPRJ.SCC" || !it->is_regular_file() || it->is_symlink()) continue;
    std::string rel = fs::relative(it->path(), tree_).generic_string();
    // corvane leaves a file larger than it reads as it is: nothing to
    // compare, and it may be far larger than memory.
    if (it->file_size(ec) > (std::uintmax_t{16} << 20) || ec) continue;
    std::string bytes = read(rel);
    // Wine's reader honours a UTF-8 byte-order mark and folds non-ASCII case,
    // where Windows does neither: such files say nothing about Windows.
    // A NUL ends the text for the platform's reader, not for corvane's.
    if (!plain_ascii(bytes) || !plain_ascii(rel) || bytes.find('\0') != std::string::npos) continue;
    // The platform's narrow reader opens no file whose full path reaches
    // MAX_PATH (260) characters, just as Visual Studio's could not: such a
    // file has no reading to compare with.
    std::string windows_path = "Z:" + it->path().string();
    std::replace(windows_path.begin(), windows_path.end(), '/', '\\');
    if (windows_path.size() >= 260) {
      ++beyond_max_path;
      continue;
    }

    // What corvane's reader sees, and the bindings of every project file
    // beside the binding file, asked of the platform's reader.
    std::vector<std::pair<std::string, std::string>> queries;
    std::vector<std::optional<std::string>> expected;
    // The entries that the reader sees, by their spelling: a name spelled
    // exactly so has its value there (only the first section and key of a
    // name are listed), without a search of the whole file for each one.
    std::map<std::pair<std::string_view, std::string_view>, std::optional<std::string_view>> visible;
    for (const ProfileEntry& e : read_profile(bytes)) {
      // No project file has an empty name, and the platform's reader cannot
      // be asked for an empty section by name.
      if (e.section.empty()) continue;
      queries.emplace_back(std::string(e.section), std::string(e.key));
      expected.push_back(e.value ? std::optional<std::string>(strip_quotes(*e.value)) : std::nullopt);
      visible.emplace(std::pair(e.section, e.key), e.value);
    }
    for (const auto& f : fs::directory_iterator(it->path().parent_path())) {
      std::string n = f.path().filename().string();
      if (match_project_pattern(n) < 0 || !plain_ascii(n)) continue;
      for (const char* key : {"SCC_Aux_Path", "SCC_Project_Name"}) {
        queries.emplace_back(n, key);
        const auto hit = visible.find(std::pair(std::string_view(n), std::string_view(key)));
        auto v = hit != visible.end() ? hit->second : read_profile_value(bytes, n, key);
        expected.push_back(v ? std::optional<std::string>(strip_quotes(*v)) : std::nullopt);
      }
    }
    // A question asked twice with the same answer expected is asked once.
    {
      std::set<std::tuple<std::string, std::string, std::optional<std::string>>> seen;
      std::size_t kept = 0;
      for (std::size_t i = 0; i < queries.size(); ++i) {
        if (!seen.emplace(queries[i].first, queries[i].second, expected[i]).second) continue;
        if (kept != i) {
          queries[kept] = std::move(queries[i]);
          expected[kept] = std::move(expected[i]);
        }
        ++kept;
      }
      queries.resize(kept);
      expected.resize(kept);
    }
    if (queries.empty()) continue;
    // A Windows command line holds at most 32,767 characters: a file with
    // many sections is asked in several runs of the reader.
    constexpr std::size_t command_line_budget = 24000;
    for (std::size_t first = 0; first < queries.size();) {
      std::vector<std::string> argv = {target().wine, target().profile_reader, windows_path};
      std::size_t length = windows_path.size() + target().profile_reader.size();
      std::size_t end = first;
      for (; end < queries.size() && (end == first || length < command_line_budget); ++end) {
        argv.push_back(queries[end].first);
        argv.push_back(queries[end].second);
        length += queries[end].first.size() + queries[end].second.size() + 6;
      }
      if (reader_runs++ == 1) session.emplace();
      Result r = run_process(argv, root_);
      ASSERT_EQ(r.status, 0) << r.err;
      std::istringstream lines(r.out);
      std::string line;
      for (std::size_t i = first; i < end; ++i) {
        ASSERT_TRUE(std::getline(lines, line)) << "the reader answered " << i << " of " << queries.size();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string want = expected[i] ? *expected[i] : "<missing>";
        EXPECT_EQ(line, want) << rel << " [" << queries[i].first << "] " << queries[i].second;
      }
      first = end;
    }
  }
  if (beyond_max_path > 0)
    std::printf("platform reader: %d binding files left out, their paths reaching MAX_PATH\n", beyond_max_path);
}

}  // namespace corvane::e2e

// The suite's entry: the binary under test and, for the Windows build, how
// to run it under Wine, come as options after GoogleTest's own.
//   --binary=PATH  --wine=PATH  --profile-reader=PATH  --wineprefix=DIR
//   --fake-q9=PATH (the fake client, for the scenarios of repository paths)
//   --jobs=N (every run walks with N threads: the suite runs once with one,
//   once with several, and expects the same of both)
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  using corvane::e2e::configured;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&](std::string_view opt) -> const char* {
      return a.substr(0, opt.size()) == opt ? argv[i] + opt.size() : nullptr;
    };
    if (const char* v = value("--binary=")) configured.binary = v;
    else if (const char* v = value("--wine=")) configured.wine = v;
    else if (const char* v = value("--profile-reader=")) configured.profile_reader = v;
    else if (const char* v = value("--fake-q9=")) configured.fake_q9 = v;
    else if (const char* v = value("--wineprefix=")) ::setenv("WINEPREFIX", v, 1);
    else if (const char* v = value("--jobs=")) configured.jobs = v;
    else {
      std::fprintf(stderr, "corvane_e2e: unknown argument %s\n", argv[i]);
      return 64;
    }
  }
  if (!configured.wine.empty()) {
    // Quiet but for the trace of the modules loaded (see run_process), and
    // nothing fetched or installed into the prefix.
    ::setenv("WINEDEBUG", "-all,+loaddll", 1);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml,winemenubuilder.exe=d", 1);
  }
  ::testing::AddGlobalTestEnvironment(corvane::e2e::wine_figures());
  return RUN_ALL_TESTS();
}
