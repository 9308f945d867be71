// Trees that try to break corvane: names that mean something in a binding
// file or are no text at all, names as long as a name may be, a crowded
// directory, a tree deeper than a path may reach, links that go round or
// nowhere, and binding files that are not files. Each case has the outcome
// it must have; none may crash corvane or cost a byte of anyone's file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>

#include "binding/profile_edit.hpp"
#include "harness.hpp"

namespace corvane::e2e {
namespace {

// A path written with '/' as the platform under test prints it.
std::string on_platform(std::string path) {
  std::replace(path.begin(), path.end(), '/', target().sep());
  return path;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

const std::string control_reason = ": name holds a control character and cannot be bound";
const std::string unrepresentable_reason = ": name cannot be represented in the ANSI code page";

// The project names that a run's progress lines bound in `dir` (relative
// to the root, "" for the root itself), in the order printed.
std::vector<std::string> bound_in(const std::string& out, const std::string& dir) {
  std::vector<std::string> names;
  const std::string prefix = "Writing binding for: " + on_platform("./" + (dir.empty() ? "" : dir + "/"));
  for (const std::string& l : lines_of(out)) {
    if (l.rfind(prefix, 0) != 0) continue;
    std::string rest = l.substr(prefix.size());
    if (rest.find(target().sep()) == std::string::npos) names.push_back(rest);
  }
  return names;
}

class HostileTrees : public E2E {
 protected:

  // The binding file of `dir` holds the sections of `names` as corvane
  // creates them, and its reader sees each name's two values.
  void expect_bound(const std::string& dir, const std::vector<std::string>& names) {
    const std::string file = (dir.empty() ? "" : dir + "/") + "MSSCCPRJ.SCC";
    const std::string bytes = read(file);
    EXPECT_EQ(bytes, new_binding_file(names)) << file;
    for (const std::string& n : names) {
      EXPECT_EQ(read_profile_value(bytes, n, "SCC_Aux_Path"), std::optional<std::string_view>(kAux))
          << ::testing::PrintToString(n);
      EXPECT_EQ(read_profile_value(bytes, n, "SCC_Project_Name"), std::optional<std::string_view>("Tandrell Project"))
          << ::testing::PrintToString(n);
    }
  }

  // A second run finds every binding current and replaces nothing: every
  // file keeps its content and its inode.
  void expect_second_run_writes_nothing(int expected_status = 0) {
    std::map<std::string, std::pair<std::string, ino_t>> before;
    for (const auto& [rel, content] : snapshot().files) {
      struct stat st;
      ASSERT_EQ(::lstat(at(rel).c_str(), &st), 0) << rel;
      before[rel] = {content.first, st.st_ino};
    }
    Result r = bind();
    EXPECT_EQ(r.status, expected_status) << r.err;
    EXPECT_EQ(r.out.find("Creating"), std::string::npos) << r.out;
    for (const auto& [rel, content] : before) {
      struct stat st;
      ASSERT_EQ(::lstat(at(rel).c_str(), &st), 0) << rel;
      EXPECT_EQ(read(rel), content.first) << rel;
      EXPECT_EQ(st.st_ino, content.second) << rel << " was replaced";
    }
  }
};

// What becomes of an entry of a given name.
enum class Outcome {
  bound,              // bound (a directory: walked and its project bound)
  control_character,  // reported as holding a control character, not bound
  outside_code_page,  // reported as not representable in the ANSI code page
  absent,             // the platform cannot have the name: not created
};

bool plain_ascii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct NameCase {
  std::string name;  // the bytes on the host
  Outcome posix;
  // Windows forbids " * ? < > | : and control characters other than DEL in
  // a name; Wine reads host names as UTF-8, and the ANSI code page of its
  // prefix is 1252.
  Outcome windows;
  std::string windows_name = {};  // how corvane.exe names it, when not by the host bytes
  const std::string& shown() const {
    return target().windows() && !windows_name.empty() ? windows_name : name;
  }
  Outcome outcome() const { return target().windows() ? windows : posix; }
};

using enum Outcome;

TEST_F(HostileTrees, ProjectNamesThatMeanSomethingInABindingFile) {
  const std::vector<NameCase> cases = {
      {"my app.sln", bound, bound},
      {" leading blank.sln", bound, bound},
      {"[x].sln", bound, bound},
      {"[.sln", bound, bound},
      {"].sln", bound, bound},
      {"a]b[c.sln", bound, bound},
      {"k=v.sln", bound, bound},
      {"=.sln", bound, bound},
      {";semi.sln", bound, bound},
      {"#hash.sln", bound, bound},
      {"\"quoted\".sln", bound, absent},
      {"'single'.sln", bound, bound},
      {"a;b=c[d]e#f.sln", bound, bound},
      {"caf\xe9.sln", bound, absent},             // Latin-1, not UTF-8
      {"\xff\xfe.sln", bound, absent},            // the bytes of a UTF-16 byte-order mark
      {"\xc3\x28.sln", bound, absent},            // a broken UTF-8 sequence
      {"caf\xc3\xa9.sln", bound, bound, "caf\xe9.sln"},  // UTF-8, in code page 1252 on Windows
      {"\xe4\xb8\xad.sln", bound, outside_code_page, "?.sln"},  // a CJK character
      {"\xef\xbb\xbf" "bom.sln", bound, outside_code_page, "?bom.sln"},  // a UTF-8 byte-order mark
      {"tab\t.sln", control_character, absent},
      {"cr\r.sln", control_character, absent},
      {"eof\x1a.sln", control_character, absent},
      {"del\x7f.sln", control_character, control_character},
  };
  // ASCII names and the others in directories of their own, so that the
  // platform's reader, which is not asked about non-ASCII files, reads the
  // first.
  auto dir_of = [](const NameCase& c) { return plain_ascii(c.name) ? std::string("ascii") : std::string("other"); };
  std::vector<std::string> expected_errors;
  std::map<std::string, std::set<std::string>> expected_bound = {{"ascii", {}}, {"other", {}}};
  for (const NameCase& c : cases) {
    if (c.outcome() == absent) continue;
    const std::string dir = dir_of(c);
    write(dir + "/" + c.name);
    if (c.outcome() == bound) expected_bound[dir].insert(c.shown());
    else
      expected_errors.push_back(on_platform("corvane: ./" + dir + "/") + printable(c.shown()) +
                                (c.outcome() == control_character ? control_reason : unrepresentable_reason));
  }
  Result r = bind();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(sorted(lines_of(r.err)), sorted(expected_errors));
  for (const auto& [dir, names] : expected_bound) {
    SCOPED_TRACE(dir);
    const std::vector<std::string> order = bound_in(r.out, dir);
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()), names);
    EXPECT_EQ(order.size(), names.size());
    expect_bound(dir, order);
  }
  expect_second_run_writes_nothing(2);
}

struct DirCase {
  std::string name;  // the bytes on the host; POSIX binds every one
  Outcome windows;
  std::string windows_name = {};
};

TEST_F(HostileTrees, DirectoryNamesThatMeanSomethingInABindingFile) {
  const std::vector<DirCase> cases = {
      {"with space", bound},
      {"[bracket]", bound},
      {"]", bound},
      {"=", bound},
      {";", bound},
      {"#", bound},
      {"\"", absent},
      {"'", bound},
      {"caf\xe9", absent},
      {"\xff\xfe", absent},
      {"caf\xc3\xa9", bound, "caf\xe9"},
      // Outside code page 1252: walked, and shown as "?" in the output.
      {"\xe4\xb8\xad", bound, "?"},
      {"\xe3\x82\xbd\xe8\xa1\xa8", bound, "??"},  // ソ表
      {"tab\there", absent},
      {"MSSCC~ABCDEF", bound},
  };
  std::vector<std::string> expected_errors;
  for (const DirCase& c : cases)
    if (!target().windows() || c.windows != absent) write(c.name + "/P.sln");
  Result r = bind();
  for (const DirCase& c : cases) {
    const Outcome o = target().windows() ? c.windows : bound;
    // Printed with each control character as "?".
    const std::string shown = printable(target().windows() && !c.windows_name.empty() ? c.windows_name : c.name);
    if (o == absent) continue;
    if (o == outside_code_page) {
      expected_errors.push_back(on_platform("corvane: ./") + shown + unrepresentable_reason);
      EXPECT_FALSE(exists(c.name + "/MSSCCPRJ.SCC")) << c.name;
      continue;
    }
    EXPECT_NE(r.out.find(native("Creating new binding file: ./" + printable(shown) + "/MSSCCPRJ.SCC\n")),
              std::string::npos)
        << shown;
    EXPECT_EQ(bound_in(r.out, printable(shown)), std::vector<std::string>{"P.sln"}) << shown;
    expect_bound(c.name, {"P.sln"});
  }
  EXPECT_EQ(r.status, expected_errors.empty() ? 0 : 2) << r.err;
  EXPECT_EQ(lines_of(r.err), expected_errors);
  expect_second_run_writes_nothing(expected_errors.empty() ? 0 : 2);
}

TEST_F(HostileTrees, NamesThatTheReaderSeesAsOneShareOneSection) {
  // Visual Studio's reader ignores case and surrounding blanks: these name
  // one section, which the first binding creates and the others find.
  write("App.sln");
  write("APP.SLN");
  write(" app.sln");
  Result r = bind();
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> order = bound_in(r.out, "");
  ASSERT_EQ(order.size(), 3u) << r.out;
  expect_bound("", {order[0]});
  expect_second_run_writes_nothing();
}

// Windows: the full path of a directory in the tree, as corvane.exe's
// relative path becomes one below the current directory (the tree).
std::size_t windows_full_length(const std::string& tree_path, const std::string& rel) {
  return tree_path.size() + 1 + rel.size();
}

// An error line "corvane: <path>: <reason>" split, the path written with
// '/'; nothing when the line has another form.
std::optional<std::pair<std::string, std::string>> error_line(const std::string& line) {
  const std::string lead = "corvane: ";
  const std::size_t colon = line.rfind(": ");
  if (line.rfind(lead, 0) != 0 || colon == std::string::npos || colon < lead.size()) return std::nullopt;
  std::string path = line.substr(lead.size(), colon - lead.size());
  std::replace(path.begin(), path.end(), target().sep(), '/');
  return std::pair(path, line.substr(colon + 2));
}

TEST_F(HostileTrees, NamesOfTheLongestLengthAllowed) {
  const std::string file255 = std::string(251, 'f') + ".sln";
  const std::string dir255(255, 'd');
  std::string utf8;  // 254 bytes of two-byte characters and the extension
  std::string utf8_windows;  // the same in code page 1252
  while (utf8.size() < 250) {
    utf8 += "\xc3\xa9";
    utf8_windows += "\xe9";
  }
  utf8 += ".sln";
  utf8_windows += ".sln";
  ASSERT_EQ(file255.size(), 255u);
  write(file255);
  write(dir255 + "/" + file255);
  write(dir255 + "/" + utf8);
  Result r = bind();
  expect_bound("", {file255});
  const std::vector<std::string> inner = name_order({file255, target().windows() ? utf8_windows : utf8});
  if (!target().windows()) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_bound(dir255, inner);
    expect_second_run_writes_nothing();
    return;
  }
  // Windows: the directory's paths are longer than MAX_PATH, which
  // corvane.exe gives to the wide functions without a long-path prefix.
  // Its binding file is written correctly, or the directory or the file is
  // named in an error line and the run ends with status 2. (Wine's wide
  // functions take such paths; Windows' without long-path support do not.)
  ASSERT_GT(windows_full_length(host_path(tree_), ".\\" + dir255 + "\\MSSCCPRJ.SCC"), 260u);
  std::vector<std::string> reported;
  for (const std::string& l : lines_of(r.err)) {
    const auto e = error_line(l);
    ASSERT_TRUE(e.has_value()) << l;
    reported.push_back(e->first);
  }
  if (exists(dir255 + "/MSSCCPRJ.SCC")) {
    expect_bound(dir255, inner);
    EXPECT_EQ(bound_in(r.out, dir255), inner);
  } else {
    EXPECT_TRUE(std::any_of(reported.begin(), reported.end(), [&](const std::string& p) {
      return p == "./" + dir255 || p == "./" + dir255 + "/MSSCCPRJ.SCC";
    })) << "./" << dir255 << " neither bound nor reported:\n" << r.err;
  }
  EXPECT_EQ(r.status, reported.empty() ? 0 : 2) << r.err;
  std::printf("figure: a 255-character directory under Wine: %s, %zu error lines\n",
              exists(dir255 + "/MSSCCPRJ.SCC") ? "bound" : "reported", reported.size());
  expect_second_run_writes_nothing(r.status);
}

TEST_F(HostileTrees, TenThousandSiblingsAreEachBoundOnceSolutionsFirstInListingOrder) {
  // Ten thousand project files in one directory, and ten thousand
  // subdirectories beside them of which every thousandth holds one.
  constexpr int n = 10000;
  std::set<std::string> names;
  make_dir("many");
  for (int i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "p%05d.%s", i, i % 2 ? "sln" : "vcproj");
    names.insert(name);
    ::close(::open(at("many/" + std::string(name)).c_str(), O_WRONLY | O_CREAT, 0644));
    char dir[32];
    std::snprintf(dir, sizeof dir, "many/d%05d", i);
    ASSERT_EQ(::mkdir(at(dir).c_str(), 0755), 0);
    if (i % 1000 == 0) ::close(::open(at(std::string(dir) + "/Q.sln").c_str(), O_WRONLY | O_CREAT, 0644));
  }
  Result r = bind({"many"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> order = bound_in(r.out, "");
  EXPECT_EQ(std::set<std::string>(order.begin(), order.end()), names);
  ASSERT_EQ(order.size(), names.size());
  // The solutions first, then the projects, each in the order of their names.
  const auto first_project = std::find_if(order.begin(), order.end(),
                                          [](const std::string& s) { return s.ends_with(".vcproj"); });
  EXPECT_TRUE(std::all_of(first_project, order.end(), [](const std::string& s) { return s.ends_with(".vcproj"); }));
  const std::string bytes = read("many/MSSCCPRJ.SCC");
  EXPECT_EQ(bytes, new_binding_file(order));
  EXPECT_EQ(read_profile(bytes).size(), 2u * n);
  for (int i = 0; i < n; i += 1000) {
    char dir[32];
    std::snprintf(dir, sizeof dir, "many/d%05d", i);
    expect_bound(dir, {"Q.sln"});
  }
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), n + 1 + 2 * (n / 1000));
}

// A chain of directories made one level at a time, relative to the level
// above, so that it can go deeper than any path reaches. At most two
// descriptors are open at a time.
class DeepTree {
 public:
  explicit DeepTree(const fs::path& base) : base_fd_(::open(base.c_str(), O_RDONLY | O_DIRECTORY)) {}
  ~DeepTree() {
    if (deepest_fd_ >= 0) ::close(deepest_fd_);
    ::close(base_fd_);
  }
  // Adds a level below the deepest one; with a project file P.sln in it
  // when `project`.
  bool add(const std::string& name, bool project) {
    const int parent = deepest_fd_ >= 0 ? deepest_fd_ : base_fd_;
    if (::mkdirat(parent, name.c_str(), 0755) != 0) return false;
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    if (deepest_fd_ >= 0) ::close(deepest_fd_);
    deepest_fd_ = fd;
    names_.push_back(name);
    projects_.push_back(project);
    if (project) ::close(::openat(fd, "P.sln", O_WRONLY | O_CREAT, 0644));
    return true;
  }
  std::size_t depth() const { return names_.size(); }
  bool has_project(std::size_t level) const { return projects_[level]; }
  // The level's path below the base, "./" first.
  std::string path(std::size_t level) const {
    std::string p = ".";
    for (std::size_t i = 0; i <= level; ++i) p += "/" + names_[i];
    return p;
  }
  // The level's binding file, or nothing.
  std::optional<std::string> binding_file(std::size_t level) const {
    const int dir = open_level(level);
    const int fd = ::openat(dir, "MSSCCPRJ.SCC", O_RDONLY | O_NOFOLLOW);
    ::close(dir);
    if (fd < 0) return std::nullopt;
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return s;
  }
  // Removes the whole chain, from the bottom up.
  void remove() {
    if (names_.empty()) return;
    int fd = open_level(names_.size() - 1);
    for (std::size_t i = names_.size(); i-- > 0;) {
      remove_files(fd);
      const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      ::unlinkat(parent, names_[i].c_str(), AT_REMOVEDIR);
      fd = parent;
    }
    ::close(fd);
    names_.clear();
  }

 private:
  int open_level(std::size_t level) const {
    int fd = ::dup(base_fd_);
    for (std::size_t i = 0; i <= level && fd >= 0; ++i) {
      const int next = ::openat(fd, names_[i].c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    return fd;
  }
  static void remove_files(int dir_fd) {
    DIR* d = ::fdopendir(::dup(dir_fd));
    if (!d) return;
    std::vector<std::string> files;
    while (const dirent* e = ::readdir(d))
      if (e->d_type != DT_DIR) files.emplace_back(e->d_name);
    ::closedir(d);
    for (const std::string& f : files) ::unlinkat(dir_fd, f.c_str(), 0);
  }

  int base_fd_;
  int deepest_fd_ = -1;
  std::vector<std::string> names_;
  std::vector<bool> projects_;
};

struct DeepCase {
  const char* what;
  bool windows;  // the platform the case is for
  std::size_t name_length;
  std::size_t levels;
  std::size_t project_every;  // levels that hold a project file
  std::size_t project_last;   // and so do this many at the bottom
};

TEST_F(HostileTrees, TreesDeeperThanAPathReachesAreBoundToTheBottom) {
  const DeepCase cases[] = {
      // POSIX: deeper than PATH_MAX.
      {"long names", false, 250, 20, 1, 0},
      // Many levels of short names, past the limit too.
      {"short names", false, 2, 1450, 100, 150},
      // Windows: deeper than MAX_PATH, with every path still within the
      // host's PATH_MAX. (Beyond that, the error reaches wineserver, which
      // prints it on the standard error of whichever test started it.)
      {"long names", true, 250, 14, 1, 0},
      {"short names", true, 2, 400, 10, 20},
  };
  for (const DeepCase& c : cases) {
    if (c.windows != target().windows()) continue;
    SCOPED_TRACE(c.what);
    DeepTree tree(tree_);
    for (std::size_t i = 0; i < c.levels; ++i) {
      std::string name(c.name_length, static_cast<char>('a' + i % 26));
      ASSERT_TRUE(tree.add(name, i % c.project_every == 0 || i + c.project_last >= c.levels)) << "level " << i;
    }
    const std::string deepest = tree.path(tree.depth() - 1);
    if (target().windows()) {
      ASSERT_GT(windows_full_length(host_path(tree_), deepest), 260u);
      ASSERT_LT((tree_.string() + deepest.substr(1) + "/MSSCCPRJ.SCC").size(), static_cast<std::size_t>(PATH_MAX));
    } else {
      ASSERT_GT(deepest.size(), static_cast<std::size_t>(PATH_MAX));
    }
    Result r = bind();
    // Every error line names a path; on POSIX one that is too long.
    std::vector<std::string> reported;
    for (const std::string& l : lines_of(r.err)) {
      const auto e = error_line(l);
      ASSERT_TRUE(e.has_value()) << l.substr(0, 300);
      if (!target().windows()) {
        ASSERT_EQ(e->second, "File name too long") << l.substr(0, 300);
      }
      reported.push_back(e->first);
    }
    EXPECT_EQ(r.status, reported.empty() ? 0 : 2) << r.err.substr(0, 2000);
    // Every level with a project file is bound, or reported: its binding
    // file, or itself or a directory above it that could not be listed.
    std::size_t bound = 0;
    for (std::size_t i = 0; i < tree.depth(); ++i) {
      if (!tree.has_project(i)) continue;
      const std::string dir = tree.path(i);
      std::optional<std::string> bytes = tree.binding_file(i);
      if (bytes) {
        EXPECT_EQ(*bytes, new_binding_file({"P.sln"})) << "level " << i;
        ++bound;
        continue;
      }
      const bool is_reported = std::any_of(reported.begin(), reported.end(), [&](const std::string& p) {
        return p == dir + "/MSSCCPRJ.SCC" || dir == p || dir.rfind(p + "/", 0) == 0;
      });
      EXPECT_TRUE(is_reported) << "level " << i << " (path of " << dir.size() << " bytes) neither bound nor reported";
    }
    EXPECT_TRUE(tree.binding_file(0).has_value()) << "the top level is bound";
    // Reached through the directories above it, never by its whole path,
    // the bottom is bound as the top is.
    EXPECT_TRUE(tree.binding_file(tree.depth() - 1).has_value()) << "the bottom level is bound";
    if (!target().windows()) {
      EXPECT_EQ(reported, std::vector<std::string>{});
    }
    EXPECT_GT(bound, 1u);
    std::printf("figure: deep tree, %s: %zu levels, paths up to %zu bytes: %zu levels bound, %zu error lines\n", c.what, tree.depth(),
                deepest.size(), bound, reported.size());
    // Beyond PATH_MAX nothing but the chain itself can remove the tree.
    // Under Wine it stays, for the platform's reader to read the binding
    // files whose paths are within MAX_PATH.
    if (!target().windows()) tree.remove();
  }
}

TEST_F(HostileTrees, NoLinkIsFollowedAndRootLinksThatLoopOrDangleAreReported) {
  if (target().windows())
    GTEST_SKIP() << "symbolic links of the host: Wine shows a link to a directory as a directory, and one that "
                    "loops or dangles as nothing Windows has";
  write("real/App.sln");
  fs::create_directory_symlink("..", at("real/up"));          // back to the tree's root
  fs::create_directory_symlink("self", at("real/self"));      // itself
  fs::create_symlink("b.sln", at("real/a.sln"));              // a.sln -> b.sln -> a.sln
  fs::create_symlink("a.sln", at("real/b.sln"));
  fs::create_directory_symlink("loop2", at("loop1"));         // roots that loop
  fs::create_directory_symlink("loop1", at("loop2"));
  fs::create_directory_symlink("missing", at("dangling"));    // a root that leads nowhere
  fs::create_symlink("real/App.sln", at("to_file"));          // a root that leads to a file
  Result r = bind({"real", "loop1", "dangling", "to_file"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(lines_of(r.err), (std::vector<std::string>{
                                 "corvane: loop1: Too many levels of symbolic links",
                                 "corvane: dangling: no such directory",
                                 "corvane: to_file: not a directory",
                             }));
  // The links named like solutions are bound like any entry, and none is
  // followed.
  const std::vector<std::string> sln = name_order({"App.sln", "a.sln", "b.sln"});
  EXPECT_EQ(bound_in(r.out, ""), sln);
  expect_bound("real", sln);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5) << r.out;  // the tree's line, a file, three bindings
  EXPECT_EQ(r.out.rfind(native("In real:\n"), 0), 0u) << r.out;
  EXPECT_TRUE(fs::is_symlink(at("real/a.sln")));
  EXPECT_EQ(fs::read_symlink(at("real/a.sln")), "b.sln");
}

// Links of the host that lead out of the tree, named as a binding file
// and as a temporary file: the binding file is reported and neither read,
// written nor deleted (also by --unbind, though its target holds only this
// provider's section), and the sweep of stale temporary files leaves the
// temporary-named link and what it leads to. Before, corvane.exe under
// Wine deleted the target of both ("1 deleted", status 0), since Wine
// opens what its host's link leads to whatever the open asks.
TEST_F(HostileTrees, LinksOutOfTheTreeAreNeitherWrittenThroughNorDeleted) {
  const std::string bound = std::string(kHeader) + section("App.sln");
  write("outside/bound.scc", bound);
  write("outside/victim.txt", "not corvane's");
  write("d/App.sln");
  fs::create_symlink("../outside/bound.scc", at("d/MSSCCPRJ.SCC"));
  write("t/App.sln");
  fs::create_symlink("../outside/victim.txt", at("t/MSSCC~ABCDEF"));
  const std::string refused = native("corvane: d/MSSCCPRJ.SCC: not a regular file\n");

  Result r = bind({arg("d"), arg("t")});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err, refused);
  EXPECT_EQ(read("t/MSSCCPRJ.SCC"), new_binding_file({"App.sln"}));

  Result u = run({"--unbind", arg("d")});
  EXPECT_EQ(u.status, 2) << u.err;
  EXPECT_EQ(u.err, refused);

  EXPECT_EQ(read("outside/bound.scc"), bound);
  EXPECT_EQ(read("outside/victim.txt"), "not corvane's");
  EXPECT_TRUE(fs::is_symlink(at("d/MSSCCPRJ.SCC")));
  EXPECT_TRUE(fs::is_symlink(at("t/MSSCC~ABCDEF")));
}

struct KindCase {
  const char* dir;
  const char* what;
};

TEST_F(HostileTrees, BindingFilesOfOtherKindsAreLeftAsTheyAre) {
  if (target().windows())
    GTEST_SKIP() << "links, sockets and character devices as binding files are POSIX entries; the binding file "
                    "that is a directory runs under Wine in the local trees suite";
  // (A directory, a pipe and a link to a file are cases of the local trees
  // suite.)
  const KindCase cases[] = {
      {"dangling", "a link to nothing, whose target must not be created"},
      {"selfloop", "a link to itself"},
      {"todir", "a link to a directory"},
      {"socket", "a socket"},
      {"device", "a character device"},
  };
  for (const KindCase& c : cases) write(std::string(c.dir) + "/App.sln");
  fs::create_symlink("nowhere.txt", at("dangling/MSSCCPRJ.SCC"));
  fs::create_symlink("MSSCCPRJ.SCC", at("selfloop/MSSCCPRJ.SCC"));
  make_dir("todir/target");
  fs::create_directory_symlink("target", at("todir/MSSCCPRJ.SCC"));
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = at("socket/MSSCCPRJ.SCC").string();
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  const bool device = ::mknod(at("device/MSSCCPRJ.SCC").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  if (!device) {
    std::printf("no character device (mknod: %s): that case is left out\n", std::strerror(errno));
    fs::remove_all(at("device"));
  }
  // Hard links are regular files: the binding file is replaced, and the
  // other name keeps the old bytes.
  write("hard/App.sln");
  write("hard/MSSCCPRJ.SCC", std::string(kHeader) + "[Other]\r\nk=v\r\n");
  fs::create_hard_link(at("hard/MSSCCPRJ.SCC"), at("hard/other-name"));

  Result r = bind();
  ::close(sock);
  EXPECT_EQ(r.status, 2);
  std::vector<std::string> expected;
  for (const KindCase& c : cases)
    if (device || std::string(c.dir) != "device")
      expected.push_back(std::string("corvane: ./") + c.dir + "/MSSCCPRJ.SCC: not a regular file");
  EXPECT_EQ(sorted(lines_of(r.err)), sorted(expected));
  EXPECT_FALSE(exists("dangling/nowhere.txt"));
  EXPECT_EQ(fs::read_symlink(at("dangling/MSSCCPRJ.SCC")), "nowhere.txt");
  EXPECT_EQ(fs::read_symlink(at("selfloop/MSSCCPRJ.SCC")), "MSSCCPRJ.SCC");
  EXPECT_TRUE(fs::is_empty(at("todir/target")));
  EXPECT_TRUE(fs::is_socket(fs::symlink_status(at("socket/MSSCCPRJ.SCC"))));
  if (device) {
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(at("device/MSSCCPRJ.SCC"))));
  }
  EXPECT_EQ(read("hard/MSSCCPRJ.SCC"), std::string(kHeader) + "[Other]\r\nk=v\r\n" + section("App.sln"));
  EXPECT_EQ(read("hard/other-name"), std::string(kHeader) + "[Other]\r\nk=v\r\n");
  for (const auto& e : fs::recursive_directory_iterator(tree_))
    EXPECT_NE(e.path().filename().string().rfind("MSSCC~", 0), 0u) << e.path();
}


struct SizeCase {
  const char* dir;
  std::uint64_t size;  // of the binding file, all of it a hole
  const char* refused;  // why it is left as it is; nullptr: it is bound
};

TEST_F(HostileTrees, BindingFilesTooLargeToReadAreRefusedAndTheRunGoesOn) {
  // Binding files made of nothing but a hole, the first far larger than
  // memory: one that reading whole would crash the run. Each directory
  // holds a project file; the last one is an ordinary directory, bound
  // after the refused ones. A file that may be read but whose new content
  // would pass the limit is not written either: no later run could read
  // it, nor unbind it.
  constexpr std::uint64_t limit = std::uint64_t{16} << 20;
  const std::string tail = "\r\n" + section("A.sln");  // what binding A.sln adds
  const char* const unreadable = "larger than 16 MiB; left as it is";
  const char* const would_grow = "would grow larger than 16 MiB; left as it is";
  const SizeCase cases[] = {
      {"huge", std::uint64_t{64} << 30, unreadable},
      {"over", limit + 1, unreadable},
      {"exact", limit, would_grow},
      {"last_byte", limit - tail.size() + 1, would_grow},
      {"fits", limit - tail.size(), nullptr},
  };
  std::vector<std::string> dirs;
  std::vector<std::string> expected_errors;
  for (const SizeCase& c : cases) {
    write(std::string(c.dir) + "/A.sln");
    const fs::path file = at(std::string(c.dir) + "/MSSCCPRJ.SCC");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const int rc = ::ftruncate(fd, static_cast<off_t>(c.size));
    const int err = errno;
    ::close(fd);
    if (rc != 0) GTEST_SKIP() << "the test's file system cannot hold a file of " << c.size << " bytes: " << std::strerror(err);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    if (st.st_blocks * 512 > (1 << 20))
      GTEST_SKIP() << "the test's file system makes no sparse files: " << c.size << " bytes took "
                   << st.st_blocks * 512 << " on disk";
    dirs.push_back(c.dir);
    if (c.refused)
      expected_errors.push_back("corvane: " + on_platform(std::string(c.dir) + "/MSSCCPRJ.SCC") + ": " + c.refused);
  }
  write("ok/B.sln");
  dirs.push_back("ok");
  Result r = bind(dirs);
  EXPECT_EQ(r.status, 2) << r.err.substr(0, 2000);
  EXPECT_EQ(lines_of(r.err), expected_errors) << r.err.substr(0, 2000);
  // A second run says the same and changes nothing more.
  Result again = bind(dirs);
  EXPECT_EQ(again.status, 2) << again.err.substr(0, 2000);
  EXPECT_EQ(lines_of(again.err), expected_errors) << again.err.substr(0, 2000);
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.dir);
    const fs::path file = at(std::string(c.dir) + "/MSSCCPRJ.SCC");
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    if (c.refused) {
      EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), c.size);
      EXPECT_LE(st.st_blocks * 512, 1 << 20) << "the hole was filled";
      continue;
    }
    // Within the limit: read, and the section added after its one line.
    ASSERT_EQ(static_cast<std::uint64_t>(st.st_size), c.size + tail.size());
    const std::string bytes = read(std::string(c.dir) + "/MSSCCPRJ.SCC");
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(tail.size()),
                            [](char b) { return b == '\0'; }));
    EXPECT_EQ(bytes.substr(c.size), tail);
  }
  expect_bound("ok", {"B.sln"});
  for (const auto& e : fs::recursive_directory_iterator(tree_))
    EXPECT_NE(e.path().filename().string().rfind("MSSCC~", 0), 0u) << e.path();
  struct stat huge;
  ASSERT_EQ(::stat(at("huge/MSSCCPRJ.SCC").c_str(), &huge), 0);
  std::printf("figure: %s: a sparse binding file of %llu bytes (%llu on disk): refused, the run went on, status %d\n",
              target().windows() ? "corvane.exe under Wine" : "native", static_cast<unsigned long long>(huge.st_size),
              static_cast<unsigned long long>(huge.st_blocks) * 512, r.status);
}


struct ForgeCase {
  std::string dir;      // "" for the root
  std::string project;  // a project file in it
  std::string binding_file_kind = {};  // "directory": its binding file is one
};

TEST_F(HostileTrees, NamesCannotForgeOutputLines) {
  if (target().windows()) GTEST_SKIP() << "names holding line feeds and escape characters are POSIX names";
  // Names that, printed as they are, would end a line and start a forged
  // one, or drive the terminal.
  const std::vector<ForgeCase> cases = {
      {"", "x\ncorvane: forged.sln"},
      {"", "esc\x1b]0;title\x07.sln"},
      {"d\nCreating new binding file: .\r", "P.sln"},
      {"e\x1b[31m\x7f", "P.sln", "directory"},
      {"f\ncorvane: ./x", "g\tq\x1b[2J.sln"},
      {"h\x01\x1f\x7f", "Writing binding for: .\n.sln"},
  };
  std::vector<std::string> out_lines;
  std::vector<std::string> err_lines;
  for (const ForgeCase& c : cases) {
    const std::string dir = c.dir.empty() ? "" : c.dir + "/";
    write(dir + c.project);
    const std::string shown = "./" + printable(dir);
    const bool bindable = printable(c.project) == c.project;
    if (!bindable) {
      err_lines.push_back("corvane: " + shown + printable(c.project) + control_reason);
    } else if (c.binding_file_kind == "directory") {
      make_dir(dir + "MSSCCPRJ.SCC");
      err_lines.push_back("corvane: " + shown + "MSSCCPRJ.SCC: not a regular file");
    } else {
      out_lines.push_back("Creating new binding file: " + shown + "MSSCCPRJ.SCC");
      out_lines.push_back("Writing binding for: " + shown + c.project);
    }
  }
  Result r = bind();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(sorted(lines_of(r.out)), sorted(out_lines));
  EXPECT_EQ(sorted(lines_of(r.err)), sorted(err_lines));
  for (const std::string* text : {&r.out, &r.err}) {
    for (const std::string& l : lines_of(*text)) {
      EXPECT_TRUE(l.rfind("Creating new binding file: ./", 0) == 0 || l.rfind("Writing binding for: ./", 0) == 0 ||
                  l.rfind("corvane: ./", 0) == 0)
          << ::testing::PrintToString(l);
      EXPECT_EQ(l, printable(l)) << "a control character printed";
    }
  }
  for (const ForgeCase& c : cases)
    if (printable(c.project) == c.project && c.binding_file_kind.empty()) expect_bound(c.dir, {c.project});
}

}  // namespace
}  // namespace corvane::e2e
