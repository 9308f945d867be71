#include "run/run.hpp"

#include <cerrno>
#include <charconv>
#include <string_view>
#include <thread>

#include "binding/binder.hpp"
#include "binding/jobs.hpp"
#include "platform/console.hpp"
#include "platform/text.hpp"
#include "repository/repository.hpp"
#include "run/commit.hpp"  // generated: the commit of the build
#include "run/console_events.hpp"
#include "run/trim.hpp"

namespace corvane {

namespace {

constexpr std::string_view usage_text =
    "Usage: corvane <port> <user> <client> [directory ...]\n"
    "\tport = Q9PORT\n"
    "\tuser = Q9USER\n"
    "\tclient = Q9CLIENT\n"
    "\tThis utility generates MSSCCPRJ.SCC files suitable for Visual Studio.\n"
    "\tUnless a list of directories is passed in on the commandline, the utility\n"
    "\tsearches for project files rooted in the current directory.\n";

constexpr std::string_view help_text =
    "       corvane --unbind [directory ...]\n"
    "\n"
    "Options, before the connection values (\"--\" ends them):\n"
    "  -h, --help           show this text and exit\n"
    "      --version        show the version and exit\n"
    "  -n, --dry-run        walk, print and report as a run would, but create or change no file\n"
    "      --check          change nothing; print \"Missing binding file: <path>\" or\n"
    "                       \"Out of date: <path>\" for each binding file a run would write\n"
    "  -q, --quiet          no progress lines; error lines and --check lines still appear\n"
    "  -x, --extension EXT  bind files ending in .EXT too, after the built-in types;\n"
    "                       repeatable, or a comma-separated list\n"
    "      --unbind         take this provider's sections out of every binding file\n"
    "                       in the trees (no connection values); a file left with\n"
    "                       nothing else is deleted\n"
    "  -j, --jobs N         walk with N threads (default: one per processor, at most 16)\n"
    "\n"
    "An argument that begins with two slashes (//depot/main/...) is a repository\n"
    "path: after every directory argument, \"q9 where\" maps all of them to local\n"
    "directories at once, and the tree under each is bound as well.\n"
    "\n"
    "Examples:\n"
    "  corvane 1666 ann ann-ws                    bind the tree under the current directory\n"
    "  corvane -x vcxproj,vcxitems,fsproj,wixproj,slnx 1666 ann ann-ws\n"
    "                                             the same, with newer project types\n"
    "  corvane --unbind src                       unbind the tree under src\n"
    "\n"
    "Exit status: 0 when everything was done (or, with --check, is current);\n"
    "1 for a command line that cannot be run; 2 when anything failed, each\n"
    "failure reported on standard error; 3 when --check found a binding file\n"
    "missing, out of date or (with --unbind) still bound.\n";

constexpr std::size_t max_extension_length = 64;

struct Options {
  bool help = false;
  bool version = false;
  bool dry_run = false;
  bool check = false;
  bool quiet = false;
  bool unbind = false;
  unsigned jobs = 0;  // 0: the default
  PatternSet patterns;
};

void put(std::FILE* f, std::string_view text) { (void)platform::write_text(f, text); }

bool is_repository_path(std::string_view arg) { return arg.size() >= 2 && arg[0] == '/' && arg[1] == '/'; }

bool holds_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Options that take a value, by their short and long names.
bool takes_value(std::string_view name) {
  return name == "-x" || name == "--extension" || name == "-j" || name == "--jobs";
}

bool is_flag(std::string_view arg) {
  return arg == "-h" || arg == "--help" || arg == "--version" || arg == "-n" || arg == "--dry-run" ||
         arg == "--check" || arg == "-q" || arg == "--quiet" || arg == "--unbind";
}

// Whether `arg` is spelled as an option of corvane's (with or without a
// value attached).
bool names_option(std::string_view arg) {
  if (is_flag(arg) || takes_value(arg)) return true;
  if (arg.size() > 2 && (arg.substr(0, 2) == "-x" || arg.substr(0, 2) == "-j")) return true;
  return arg.substr(0, 12) == "--extension=" || arg.substr(0, 7) == "--jobs=";
}

// Adds the extensions of one -x value; an error message when one is refused.
std::string add_extensions(std::string_view value, PatternSet& patterns) {
  // An empty extension has nothing to show of its own: the whole value is
  // shown, not the part of it after the extensions already taken.
  const std::string_view whole = value;
  for (;;) {
    const std::size_t comma = value.find(',');
    std::string_view ext = value.substr(0, comma);
    const std::string shown(ext);
    if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
    if (ext.empty()) return "empty extension in '" + std::string(whole) + "'";
    if (ext.size() > max_extension_length)
      return "extension longer than " + std::to_string(max_extension_length) + " characters: '" + shown + "'";
    for (char c : ext) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f) return "extension holds a control character";
      if (c == '/' || c == '\\') return "extension holds a path separator: '" + shown + "'";
      if (c == '*' || c == '?') return "extension holds a wildcard: '" + shown + "'";
    }
    patterns.add_extension(ext);
    if (comma == std::string_view::npos) return {};
    value.remove_prefix(comma + 1);
  }
}

std::string set_jobs(std::string_view value, unsigned& jobs) {
  unsigned n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || n < 1 || n > platform::max_jobs)
    return "invalid number of jobs '" + std::string(value) + "': a number from 1 to " + std::to_string(platform::max_jobs);
  jobs = n;
  return {};
}

// Reads the options at the front of `args`; the index of the first argument
// after them, or an error message.
std::string parse_options(const std::vector<std::string>& args, Options& o, std::size_t& first) {
  for (first = 0; first < args.size(); ++first) {
    const std::string& a = args[first];
    if (a == "--") {
      ++first;
      break;
    }
    if (a.empty() || a[0] != '-') break;
    if (a == "-h" || a == "--help") o.help = true;
    else if (a == "--version") o.version = true;
    else if (a == "-n" || a == "--dry-run") o.dry_run = true;
    else if (a == "--check") o.check = true;
    else if (a == "-q" || a == "--quiet") o.quiet = true;
    else if (a == "--unbind") o.unbind = true;
    else if (names_option(a)) {
      std::string_view name = a;
      std::string_view value;
      if (const std::size_t eq = a.find('='); a.substr(0, 2) == "--" && eq != std::string::npos) {
        name = std::string_view(a).substr(0, eq);
        value = std::string_view(a).substr(eq + 1);
      } else if (takes_value(a)) {
        if (first + 1 == args.size()) return "option '" + a + "' needs a value";
        value = args[++first];
      } else {
        name = std::string_view(a).substr(0, 2);
        value = std::string_view(a).substr(2);
      }
      std::string err = (name == "-x" || name == "--extension") ? add_extensions(value, o.patterns)
                                                                 : set_jobs(value, o.jobs);
      if (!err.empty()) return err;
    } else {
      return "unknown option '" + a + "'";
    }
  }
  return {};
}

// Flushes what --help or --version wrote: 0, or 2 after reporting that it
// could not be written.
int flush_text(Streams streams) {
  errno = 0;
  if (std::fflush(streams.out) == 0 && !std::ferror(streams.out)) return 0;
  const int err = errno;
  put(streams.err, "corvane: " + output_error_message(err) + "\n");
  return 2;
}

// The root that the walk is given for a directory argument or a local
// directory: trimmed, and a bare drive ("C:") made its root.
std::string walk_root(std::string_view dir) {
  std::string root(dir);
  trim_dir_path(root, platform::path_separator);
  walk_root_of(root, platform::path_separator);
  return root;
}

}  // namespace

int run(const std::vector<std::string>& all_args, Streams streams, const platform::FileSystem& fs) {
  Options opts;
  std::size_t first = 0;
  if (std::string err = parse_options(all_args, opts, first); !err.empty()) {
    std::string line = "corvane: ";
    append_printable(line, err);
    put(streams.err, line + "\n");
    put(streams.err, usage_text);
    return 1;
  }
  if (opts.help) {
    put(streams.out, usage_text);
    put(streams.out, help_text);
    return flush_text(streams);
  }
  if (opts.version) {
    put(streams.out, "corvane " CORVANE_VERSION CORVANE_COMMIT_SUFFIX "\n" CORVANE_PLATFORM_NAME "\n");
    return flush_text(streams);
  }
  const std::vector<std::string> args(all_args.begin() + static_cast<std::ptrdiff_t>(first), all_args.end());
  const std::size_t values = opts.unbind ? 0 : 3;
  if (args.size() < values) {
    put(streams.err, usage_text);
    return 1;
  }
  // An option among the directories is a misplaced option, not a directory:
  // taking it for one would write everything else.
  for (std::size_t i = values; i < args.size(); ++i) {
    if (names_option(args[i])) {
      put(streams.err, "corvane: option '" + args[i] +
                           "' after the connection values: options come first (a directory of that name is ." +
                           std::string(1, platform::path_separator) + args[i] + ")\n");
      put(streams.err, usage_text);
      return 1;
    }
  }
  BindSettings settings;
  if (!opts.unbind) {
    const std::pair<const char*, const std::string*> connection[] = {
        {"port", &args[0]}, {"user", &args[1]}, {"client", &args[2]}};
    for (const auto& [what, value] : connection) {
      if (holds_line_break(*value)) {
        put(streams.err, std::string("corvane: the ") + what +
                             " must not hold a carriage return or line feed: it would break every binding file\n");
        return 1;
      }
    }
    settings.aux_path_value = "\"Q9SCC#" + args[0] + "##" + args[1] + "##" + args[2] + "\"";
  }
  settings.mode = opts.check ? Mode::check : opts.dry_run ? Mode::dry_run : Mode::write;
  settings.unbind = opts.unbind;
  settings.patterns = std::move(opts.patterns);
  choose_jobs(settings, opts.jobs);

  ConsoleEvents events(streams, opts.quiet);
  TreeBinder binder(fs, std::move(settings), events);
  // The trees are walked side by side, told in the order they are added;
  // a line of the run's own comes after the trees before it.
  auto bind = [&](std::string_view dir) {
    const std::string root = walk_root(dir);
    binder.add_root(root, root.size());
  };
  auto error = [&](std::string_view message) {
    binder.finish();
    events.error(message);
  };

  if (args.size() == values) {
    binder.add_root(".", 1);
  } else {
    std::vector<std::string> repository_paths;
    std::size_t repository_total = 0;
    for (std::size_t i = values; i < args.size(); ++i) {
      const std::string& dir = args[i];
      if (is_repository_path(dir)) {
        repository_total += dir.size() + 1;
        repository_paths.push_back(dir);
      } else if (dir.empty()) {
        error("empty directory argument");
      } else {
        bind(dir);
      }
    }
    if (repository_total != 0) {
      // Whatever the walks printed so far comes before anything the client does.
      binder.finish();
      events.flush();
      resolve_repository_paths(repository_paths, repository_total, ResolutionCallbacks{bind, error});
    }
  }
  binder.finish();
  events.flush();
  return events.exit_status();
}

int run_main(int argc, char** argv) {
  platform::setup_standard_streams();
  platform::ignore_write_signals();
  platform::install_interrupt_cleanup();
  // More walking threads fit when the process may hold more descriptors.
  platform::raise_descriptor_limit();
  std::vector<std::size_t> unrepresentable;
  std::vector<std::string> args = platform::program_arguments(argc, argv, unrepresentable);
  if (!unrepresentable.empty()) {
    for (std::size_t i : unrepresentable) {
      std::string line = "corvane: argument " + std::to_string(i + 1) + " (";
      append_printable(line, args[i]);
      put(stderr, line + ") is not valid Unicode text and cannot name a file\n");
    }
    return 1;
  }
  platform::FileSystem fs;
  return run(args, Streams{stdout, stderr}, fs);
}

}  // namespace corvane
