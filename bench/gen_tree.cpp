// Generates the trees that the benchmark runs corvane over. The same seed and
// sizes give the same tree, name for name, on every machine.
//
//   corvane_gen_tree workspace DIR [--seed N] [--dirs N] [--files N]
//                    [--project-percent P] [--hidden N] [--hidden-size N]
//   corvane_gen_tree wide DIR [--seed N] [--entries N] [--projects N]
//   corvane_gen_tree bigfile DIR [--seed N] [--sections N] [--projects N]
//                    [--port S] [--user S] [--client S]
//   corvane_gen_tree chain DIR [--seed N] [--depth N] [--project-every N]
//   corvane_gen_tree roots DIR [--seed N] [--trees N] [--entries N]
//
// chain: DIR and N-1 directories below it, one inside the other, each with
// one ordinary file, and a project file every K levels (made through the
// directory above, so that no path length limits the depth). roots: N
// one-directory trees DIR/t0 ... DIR/tN-1 of a few files each, one of them a
// project file.
//
// DIR must not exist yet. On success the generator prints "key=value" lines
// that describe what it made (directories that corvane walks, project files
// that it binds, directories that get a binding file, ...).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "binding/patterns.hpp"

namespace {

// splitmix64: small, fast and the same everywhere, unlike the standard
// library's distributions.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n), n > 0.
  std::uint64_t below(std::uint64_t n) {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
  }
  bool percent(unsigned p) { return below(100) < p; }
  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& a) { return a[below(N)]; }
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "corvane_gen_tree: %s\n", what.c_str());
  std::exit(1);
}

[[noreturn]] void die_errno(const std::string& what) { die(what + ": " + std::strerror(errno)); }

void make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) die_errno("mkdir " + path);
}

void make_file(const std::string& path, std::string_view content = {}) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) die_errno("create " + path);
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      die_errno("write " + path);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) die_errno("close " + path);
}

constexpr std::array<std::string_view, 24> dir_words = {
    "src",     "lib",     "include", "tests",   "docs",   "Common", "Tools",   "Build",
    "Resources", "Properties", "obj", "bin",    "Debug",  "Release", "x64",    "Modules",
    "Plugins", "Shared",  "Client",  "Server",  "UI",     "Core",   "Data",    "Utils",
};
constexpr std::array<std::string_view, 6> spaced_dir_words = {
    "My Project", "Shared Files", "New Folder", "Third Party", "Setup Files", "Test Data",
};
constexpr std::array<std::string_view, 8> hidden_dir_names = {
    ".git", ".vs", ".svn", ".hg", ".idea", ".cache", ".build", ".tmp",
};
constexpr std::array<std::string_view, 16> file_words = {
    "main",   "util",  "App",     "Form1",  "readme", "Program", "resource", "config",
    "window", "parser", "network", "Engine", "string", "test",   "model",    "view",
};
// Ordinary extensions, some of them close to a project extension without
// being one.
constexpr std::array<std::string_view, 22> file_exts = {
    "cpp", "h",       "hpp",     "c",   "cs",  "txt",   "xml",    "json", "png",  "ico",  "resx",
    "config", "props", "targets", "md", "vcxproj", "filters", "user", "slnx", "rc", "def", "bak",
};
constexpr std::array<std::string_view, 8> project_words = {
    "App", "Library", "Setup", "Service", "Tests", "Tool", "Web", "Shell",
};

std::string with_case_variant(Rng& rng, std::string_view ext) {
  std::string e(ext);
  unsigned r = static_cast<unsigned>(rng.below(100));
  if (r < 10) {
    for (char& c : e) c = static_cast<char>(c - 'a' + 'A');
  } else if (r < 15) {
    e[0] = static_cast<char>(e[0] - 'a' + 'A');
  }
  return e;
}

// Project files get their extensions from the table in turn, so that every
// extension occurs.
struct ProjectNamer {
  std::size_t next_ext = 0;
  std::uint64_t serial = 0;
  std::string name(Rng& rng) {
    std::string_view ext = corvane::project_patterns[next_ext].substr(2);
    next_ext = (next_ext + 1) % corvane::project_patterns.size();
    ++serial;
    std::string n;
    unsigned r = static_cast<unsigned>(rng.below(100));
    if (r < 3) n += '.';  // a hidden file: bound like any other
    n.append(rng.pick(project_words));
    if (r >= 3 && r < 10) n += ' ';
    n += std::to_string(serial);
    n += '.';
    n += with_case_variant(rng, ext);
    return n;
  }
};

std::string ordinary_file_name(Rng& rng, std::uint64_t serial) {
  std::string n(rng.pick(file_words));
  if (rng.percent(4)) n += ' ';
  n += std::to_string(serial);
  n += '.';
  n.append(rng.pick(file_exts));
  if (rng.percent(3)) n += ".orig";
  return n;
}

struct Args {
  std::string kind;
  std::string dir;
  std::uint64_t seed = 1;
  long dirs = 20000;
  long files = 200000;
  long project_percent = 2;
  long hidden = 8;
  long hidden_size = 25;
  long entries = -1;  // per kind
  long projects = -1;  // per kind
  long sections = 10000;
  long depth = 2000;
  long project_every = 100;
  long trees = 20;
  std::string port = "bench:1666";
  std::string user = "bench";
  std::string client = "bench-ws";
};

long to_long(const char* s, const char* what) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (errno != 0 || end == s || *end != '\0' || v < 0) die(std::string("bad number for ") + what + ": " + s);
  return v;
}

Args parse(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: corvane_gen_tree workspace|wide|bigfile|chain|roots DIR [--seed N] [options]\n"
                 "  workspace: --dirs N --files N --project-percent P --hidden N --hidden-size N\n"
                 "  wide:      --entries N --projects N\n"
                 "  bigfile:   --sections N --projects N --port S --user S --client S\n"
                 "  chain:     --depth N --project-every N\n"
                 "  roots:     --trees N --entries N\n");
    std::exit(2);
  }
  Args a;
  a.kind = argv[1];
  a.dir = argv[2];
  if (a.kind != "workspace" && a.kind != "wide" && a.kind != "bigfile" && a.kind != "chain" && a.kind != "roots")
    die("unknown tree kind " + a.kind);
  for (int i = 3; i < argc; i += 2) {
    std::string_view opt = argv[i];
    if (i + 1 >= argc) die("missing value for " + std::string(opt));
    const char* v = argv[i + 1];
    if (opt == "--seed") a.seed = static_cast<std::uint64_t>(to_long(v, "--seed"));
    else if (opt == "--dirs") a.dirs = to_long(v, "--dirs");
    else if (opt == "--files") a.files = to_long(v, "--files");
    else if (opt == "--project-percent") a.project_percent = to_long(v, "--project-percent");
    else if (opt == "--hidden") a.hidden = to_long(v, "--hidden");
    else if (opt == "--hidden-size") a.hidden_size = to_long(v, "--hidden-size");
    else if (opt == "--entries") a.entries = to_long(v, "--entries");
    else if (opt == "--projects") a.projects = to_long(v, "--projects");
    else if (opt == "--sections") a.sections = to_long(v, "--sections");
    else if (opt == "--depth") a.depth = to_long(v, "--depth");
    else if (opt == "--project-every") a.project_every = to_long(v, "--project-every");
    else if (opt == "--trees") a.trees = to_long(v, "--trees");
    else if (opt == "--port") a.port = v;
    else if (opt == "--user") a.user = v;
    else if (opt == "--client") a.client = v;
    else die("unknown option " + std::string(opt));
  }
  return a;
}

// ---------------------------------------------------------------- workspace

struct Node {
  long parent;  // -1 for the root
  std::string path;
  bool hidden;  // at or below a directory whose name starts with "."
  std::vector<std::string> files;
};

int workspace(const Args& a, Rng& rng) {
  if (a.dirs < 1) die("--dirs must be at least 1");
  const long hidden_total = std::min(a.hidden * (a.hidden_size + 1), a.dirs - 1);
  const long visible = a.dirs - hidden_total;
  std::vector<Node> nodes;
  nodes.reserve(static_cast<std::size_t>(a.dirs));
  nodes.push_back(Node{-1, a.dir, false, {}});
  std::uint64_t serial = 0;

  auto name_dir = [&](bool spaced) {
    std::string n(spaced ? rng.pick(spaced_dir_words) : rng.pick(dir_words));
    n += spaced ? " " : "_";
    n += std::to_string(++serial);
    return n;
  };

  // The visible tree: each directory under one picked uniformly among those
  // made before it, which gives a few wide levels near the root and a depth
  // of about ten.
  for (long i = 1; i < visible; ++i) {
    long parent = static_cast<long>(rng.below(static_cast<std::uint64_t>(i)));
    std::string path = nodes[static_cast<std::size_t>(parent)].path + "/" + name_dir(rng.percent(5));
    nodes.push_back(Node{parent, std::move(path), false, {}});
  }
  // Hidden trees: a leading-dot directory under a visible one, holding a
  // small tree of its own.
  long made_hidden = 0;
  for (long h = 0; h < a.hidden && made_hidden < hidden_total; ++h) {
    long parent = static_cast<long>(rng.below(static_cast<std::uint64_t>(visible)));
    std::string name(hidden_dir_names[static_cast<std::size_t>(h) % hidden_dir_names.size()]);
    name += "_" + std::to_string(++serial);
    const long first = static_cast<long>(nodes.size());
    nodes.push_back(Node{parent, nodes[static_cast<std::size_t>(parent)].path + "/" + name, true, {}});
    ++made_hidden;
    for (long k = 0; k < a.hidden_size && made_hidden < hidden_total; ++k) {
      long count = static_cast<long>(nodes.size()) - first;
      long p = first + static_cast<long>(rng.below(static_cast<std::uint64_t>(count)));
      nodes.push_back(Node{p, nodes[static_cast<std::size_t>(p)].path + "/" + name_dir(rng.percent(5)), true, {}});
      ++made_hidden;
    }
  }

  // Project files: in project_percent of the visible directories, 1 to 12
  // each; a few in every hidden tree too, which corvane must not bind.
  ProjectNamer namer;
  long project_files = 0, bound = 0, binding_dirs = 0;
  const long project_dirs = std::max(1L, (visible * a.project_percent + 50) / 100);
  std::vector<long> order(static_cast<std::size_t>(visible));
  for (long i = 0; i < visible; ++i) order[static_cast<std::size_t>(i)] = i;
  for (long i = visible - 1; i > 0; --i)  // Fisher-Yates, with our own generator
    std::swap(order[static_cast<std::size_t>(i)], order[rng.below(static_cast<std::uint64_t>(i + 1))]);
  for (long k = 0; k < std::min(project_dirs, visible); ++k) {
    Node& n = nodes[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])];
    long count = 1 + static_cast<long>(rng.below(12));
    for (long j = 0; j < count; ++j) n.files.push_back(namer.name(rng));
    project_files += count;
    bound += count;
    ++binding_dirs;
  }
  for (std::size_t i = static_cast<std::size_t>(visible); i < nodes.size(); ++i) {
    if (!rng.percent(20)) continue;
    long count = 1 + static_cast<long>(rng.below(4));
    for (long j = 0; j < count; ++j) nodes[i].files.push_back(namer.name(rng));
    project_files += count;
  }
  // The other files, each in a directory picked uniformly among all.
  const long ordinary = std::max(0L, a.files - project_files);
  for (long f = 0; f < ordinary; ++f) {
    std::size_t d = rng.below(nodes.size());
    nodes[d].files.push_back(ordinary_file_name(rng, ++serial));
  }

  // Parents come before their children in `nodes`.
  long hidden_dirs = 0;
  for (const Node& n : nodes) {
    make_dir(n.path);
    if (n.hidden) ++hidden_dirs;
    for (const std::string& f : n.files) make_file(n.path + "/" + f);
  }
  std::printf("kind=workspace\nseed=%llu\ndirs=%ld\nwalked_dirs=%ld\nhidden_dirs=%ld\nfiles=%ld\n"
              "project_files=%ld\nbound_files=%ld\nbinding_dirs=%ld\n",
              static_cast<unsigned long long>(a.seed), static_cast<long>(nodes.size()), visible, hidden_dirs,
              ordinary + project_files, project_files, bound, binding_dirs);
  return 0;
}

// --------------------------------------------------------------------- wide

int wide(const Args& a, Rng& rng) {
  const long entries = a.entries < 0 ? 20000 : a.entries;
  const long projects = a.projects < 0 ? 500 : a.projects;
  if (projects > entries) die("--projects exceeds --entries");
  make_dir(a.dir);
  ProjectNamer namer;
  // Project files spread among the others rather than in one run.
  long made_projects = 0;
  std::uint64_t serial = 0;
  for (long i = 0; i < entries; ++i) {
    long left = entries - i, projects_left = projects - made_projects;
    bool project = rng.below(static_cast<std::uint64_t>(left)) < static_cast<std::uint64_t>(projects_left);
    if (project) {
      make_file(a.dir + "/" + namer.name(rng));
      ++made_projects;
    } else {
      make_file(a.dir + "/" + ordinary_file_name(rng, ++serial));
    }
  }
  std::printf("kind=wide\nseed=%llu\ndirs=1\nwalked_dirs=1\nhidden_dirs=0\nfiles=%ld\nproject_files=%ld\n"
              "bound_files=%ld\nbinding_dirs=%d\n",
              static_cast<unsigned long long>(a.seed), entries, projects, projects, projects > 0 ? 1 : 0);
  return 0;
}

// ------------------------------------------------------------------ bigfile

int bigfile(const Args& a, Rng& rng) {
  const long projects = a.projects < 0 ? 25 : a.projects;
  make_dir(a.dir);
  // A binding file as corvane writes it, with sections for project files
  // that are no longer there (corvane never removes a section).
  const std::string aux = "SCC_Aux_Path=\"Q9SCC#" + a.port + "##" + a.user + "##" + a.client + "\"\r\n";
  const std::string proj = "SCC_Project_Name=Tandrell Project\r\n";
  std::string content = "SCC = This is a source code control file\r\n\r\n";
  ProjectNamer old_names;
  old_names.serial = 1000000;  // never the same as a project file of the directory
  for (long s = 0; s < a.sections; ++s) {
    content += '[';
    content += old_names.name(rng);
    content += "]\r\n";
    content += aux;
    content += proj;
  }
  make_file(a.dir + "/MSSCCPRJ.SCC", content);
  ProjectNamer namer;
  for (long p = 0; p < projects; ++p) make_file(a.dir + "/" + namer.name(rng));
  std::printf("kind=bigfile\nseed=%llu\ndirs=1\nwalked_dirs=1\nhidden_dirs=0\nfiles=%ld\nproject_files=%ld\n"
              "bound_files=%ld\nbinding_dirs=1\nsections=%ld\nbinding_file_bytes=%zu\n",
              static_cast<unsigned long long>(a.seed), projects + 1, projects, projects, a.sections,
              content.size());
  return 0;
}

// -------------------------------------------------------------------- chain

void make_file_at(int dir, const std::string& name) {
  int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) die_errno("create " + name);
  if (::close(fd) != 0) die_errno("close " + name);
}

int chain(const Args& a, Rng& rng) {
  if (a.depth < 1) die("--depth must be at least 1");
  make_dir(a.dir);
  int dir = ::open(a.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) die_errno("open " + a.dir);
  ProjectNamer namer;
  long projects = 0;
  std::uint64_t serial = 0;
  for (long level = 0; level < a.depth; ++level) {
    make_file_at(dir, ordinary_file_name(rng, ++serial));
    if (a.project_every > 0 && level % a.project_every == 0) {
      make_file_at(dir, namer.name(rng));
      ++projects;
    }
    if (level + 1 == a.depth) break;
    if (::mkdirat(dir, "d", 0755) != 0) die_errno("mkdir at level " + std::to_string(level));
    int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) die_errno("open at level " + std::to_string(level));
    ::close(dir);
    dir = next;
  }
  ::close(dir);
  std::printf("kind=chain\nseed=%llu\ndirs=%ld\nwalked_dirs=%ld\nhidden_dirs=0\nfiles=%ld\nproject_files=%ld\n"
              "bound_files=%ld\nbinding_dirs=%ld\n",
              static_cast<unsigned long long>(a.seed), a.depth, a.depth, a.depth + projects, projects, projects,
              projects);
  return 0;
}

// -------------------------------------------------------------------- roots

int roots(const Args& a, Rng& rng) {
  if (a.trees < 1) die("--trees must be at least 1");
  const long entries = a.entries < 1 ? 5 : a.entries;
  make_dir(a.dir);
  ProjectNamer namer;
  std::uint64_t serial = 0;
  for (long t = 0; t < a.trees; ++t) {
    const std::string d = a.dir + "/t" + std::to_string(t);
    make_dir(d);
    make_file(d + "/" + namer.name(rng));
    for (long e = 1; e < entries; ++e) make_file(d + "/" + ordinary_file_name(rng, ++serial));
  }
  std::printf("kind=roots\nseed=%llu\ndirs=%ld\nwalked_dirs=%ld\nhidden_dirs=0\nfiles=%ld\nproject_files=%ld\n"
              "bound_files=%ld\nbinding_dirs=%ld\n",
              static_cast<unsigned long long>(a.seed), a.trees + 1, a.trees, a.trees * entries, a.trees, a.trees,
              a.trees);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args a = parse(argc, argv);
  struct stat st;
  if (::lstat(a.dir.c_str(), &st) == 0) die(a.dir + " exists already");
  Rng rng{a.seed * 0x2545f4914f6cdd1dull + 0x1234567u};
  if (a.kind == "workspace") return workspace(a, rng);
  if (a.kind == "wide") return wide(a, rng);
  if (a.kind == "chain") return chain(a, rng);
  if (a.kind == "roots") return roots(a, rng);
  return bigfile(a, rng);
}
