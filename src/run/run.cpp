#include "run/run.hpp"

#include <cerrno>
#include <charconv>
#include <string_view>
#include <thread>

#include "binding/binder.hpp"
#include "binding/jobs.hpp"
#include "platform/console.hpp"
#include "platform/process_services.hpp"
#include "platform/stdio.hpp"
#include "platform/text.hpp"
#include "repository/repository.hpp"
#include "run/aux_path.hpp"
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
    "Options, before the connection values (\"--\" ends them; -nq is -n -q):\n"
    "  -h, --help           show this text and exit (on Windows /? too)\n"
    "      --version        show the version and exit\n"
    "  -n, --dry-run        walk, print and report as a run would, but create or change no file\n"
    "      --check          change nothing; print \"Missing binding file: <path>\" or\n"
    "                       \"Out of date: <path>\" for each binding file a run would write\n"
    "  -q, --quiet          no progress lines; error lines and --check lines still appear\n"
    "  -x, --extension EXT  bind files ending in .EXT too, after the built-in types;\n"
    "                       repeatable, or a list separated by \",\" or \";\"\n"
    "      --unbind         take this provider's sections out of every binding file\n"
    "                       in the trees (no connection values); a file left with\n"
    "                       nothing else is deleted\n"
    "  -j, --jobs N         walk with N threads (default: one per processor, at most 16,\n"
    "                       and on Linux up to 64 while the walk waits on its listings)\n"
    "\n"
    "An argument that begins with two slashes (//depot/main/...) is a repository\n"
    "path: after every directory argument, \"q9 where\" maps all of them to local\n"
    "directories at once, and the tree under each is bound as well.\n"
    "\n"
    "A run ends with a summary line on standard output (unless -q or --check):\n"
    "the binding files created, updated and already current, and the errors.\n"
    "A connection value that begins with \"-\" follows \"--\"; after the\n"
    "connection values, \"--\" makes every later argument a directory.\n"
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

constexpr bool windows = platform::path_separator == '\\';

// Options that take a value, by their short and long names.
bool takes_value(std::string_view name) {
  return name == "-x" || name == "--extension" || name == "-j" || name == "--jobs";
}

bool is_flag(std::string_view arg) {
  return arg == "-h" || arg == "--help" || arg == "--version" || arg == "-n" || arg == "--dry-run" ||
         arg == "--check" || arg == "-q" || arg == "--quiet" || arg == "--unbind" || (windows && arg == "/?");
}

// Short options that take no value, and those that take one.
constexpr std::string_view short_flags = "hnq";
constexpr std::string_view short_with_value = "xj";

// Whether `arg` is short options written together ("-nq", "-qx vcxproj",
// "-nj4"): flags, then at most one option that takes a value, the rest of
// the word being its value when there is a rest.
bool is_short_bundle(std::string_view arg) {
  if (arg.size() < 3 || arg[0] != '-' || arg[1] == '-') return false;
  for (std::size_t i = 1; i < arg.size(); ++i) {
    if (short_with_value.find(arg[i]) != std::string_view::npos) return true;
    if (short_flags.find(arg[i]) == std::string_view::npos) return false;
  }
  return true;
}

// Whether `arg` is spelled as an option of corvane's (with or without a
// value attached).
bool names_option(std::string_view arg) {
  if (is_flag(arg) || takes_value(arg) || is_short_bundle(arg)) return true;
  return arg.substr(0, 12) == "--extension=" || arg.substr(0, 7) == "--jobs=";
}

// Why a connection value could not be read back by the plug-in as it was
// given, or nothing. The value is written as "Q9SCC#port##user##client",
// in double quotes.
std::string_view refused_value(std::string_view v) {
  if (v.empty()) return "is empty";
  for (char c : v) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return "holds a control character";
  }
  if (v.find('"') != std::string_view::npos) return "holds a double quote, which would end the quoted value";
  if (v.find("##") != std::string_view::npos)
    return "holds \"##\", which separates the port, the user and the client";
  if (v.front() == '#') return "begins with \"#\", which would run into the \"##\" before it";
  if (v.back() == '#') return "ends in \"#\", which would run into the \"##\" after it";
  return {};
}

// Adds the extensions of one -x value; an error message when one is refused.
std::string add_extensions(std::string_view value, PatternSet& patterns) {
  // An empty extension has nothing to show of its own: the whole value is
  // shown, not the part of it after the extensions already taken.
  const std::string_view whole = value;
  for (;;) {
    const std::size_t comma = value.find_first_of(",;");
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

// Sets the option `name` (a short or long name), taking its value from
// `value` or, when it takes one and `value` is absent, from the next
// argument. An error message when it cannot.
std::string set_option(std::string_view name, const std::string_view* value, const std::vector<std::string>& args,
                       std::size_t& at, Options& o) {
  if (name == "-h" || name == "--help" || name == "/?") o.help = true;
  else if (name == "--version") o.version = true;
  else if (name == "-n" || name == "--dry-run") o.dry_run = true;
  else if (name == "--check") o.check = true;
  else if (name == "-q" || name == "--quiet") o.quiet = true;
  else if (name == "--unbind") o.unbind = true;
  else if (takes_value(name)) {
    std::string_view v;
    if (value) {
      v = *value;
    } else {
      if (at + 1 == args.size()) return "option '" + std::string(name) + "' needs a value";
      v = args[++at];
    }
    return (name == "-x" || name == "--extension") ? add_extensions(v, o.patterns) : set_jobs(v, o.jobs);
  } else {
    return "unknown option '" + std::string(name) + "'";
  }
  if (value) return "option '" + std::string(name) + "' takes no value";
  return {};
}

// Reads the options at the front of `args`; the index of the first argument
// after them, or an error message. `ended` tells whether "--" ended them.
std::string parse_options(const std::vector<std::string>& args, Options& o, std::size_t& first, bool& ended) {
  ended = false;
  for (first = 0; first < args.size(); ++first) {
    const std::string& a = args[first];
    if (a == "--") {
      ++first;
      ended = true;
      break;
    }
    if (a.empty() || (a[0] != '-' && !(windows && a == "/?"))) break;
    std::string err;
    if (const std::size_t eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
      const std::string_view value = std::string_view(a).substr(eq + 1);
      const std::string_view name = std::string_view(a).substr(0, eq);
      err = takes_value(name) ? set_option(name, &value, args, first, o)
                              : (names_option(name) ? "option '" + std::string(name) + "' takes no value"
                                                    : "unknown option '" + a + "'");
    } else if (a.size() > 2 && a[1] != '-') {
      // Short options written together; one that takes a value takes the
      // rest of the word, or the next argument.
      for (std::size_t i = 1; i < a.size() && err.empty(); ++i) {
        const std::string name = {'-', a[i]};
        if (short_with_value.find(a[i]) != std::string_view::npos) {
          const std::string_view rest = std::string_view(a).substr(i + 1);
          err = set_option(name, rest.empty() ? nullptr : &rest, args, first, o);
          break;
        }
        if (short_flags.find(a[i]) == std::string_view::npos)
          err = i == 1 ? "unknown option '" + a + "'" : "unknown option '" + name + "' in '" + a + "'";
        else
          err = set_option(name, nullptr, args, first, o);
      }
    } else {
      err = set_option(a, nullptr, args, first, o);
    }
    if (!err.empty()) return err;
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

// A usage error: the message, with its control characters shown as "?",
// and the usage text, on standard error. Status 1.
int usage_error(Streams streams, std::string_view message) {
  std::string line = "corvane: ";
  append_printable(line, message);
  put(streams.err, line + "\n");
  put(streams.err, usage_text);
  return 1;
}

// Takes out of `args` (what follows the options) the first "--", unless
// the options ended with one; the index of the first argument after it,
// or args.size() when there is none.
std::size_t take_out_double_dash(std::vector<std::string>& args, bool options_ended) {
  if (options_ended) return 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      return i;
    }
  }
  return args.size();
}

// The directory argument as it is walked: on Windows a trailing double
// quote dropped first, which is what a batch file's "%~dp0" arrives with
// (the C runtime reads its final \" as a quote, and no Windows name holds
// one); then trimmed, and a bare drive ("C:") made its root.
std::string walk_root(std::string_view dir) {
  if (windows && dir.size() > 1 && dir.back() == '"') dir.remove_suffix(1);
  std::string root(dir);
  trim_dir_path(root, platform::path_separator);
  walk_root_of(root, platform::path_separator);
  return root;
}

// Why a directory argument cannot name a directory, in corvane's words
// where the system's would not tell the cause; nothing otherwise. Windows
// names hold no wildcard: "App\*" is not the list of App's directories.
std::string_view refused_directory(std::string_view dir) {
  if (!windows) return {};
  // "\\?\C:\..." names a path by its prefix, not by a wildcard.
  if (dir.starts_with("\\\\?\\")) dir.remove_prefix(4);
  if (dir.find_first_of("*?") != std::string_view::npos)
    return "a directory argument holds a wildcard ('*' or '?'), which names no directory: corvane walks each "
           "directory's whole tree, so name the directory itself";
  return {};
}

}  // namespace

int run(const std::vector<std::string>& all_args, Streams streams, const platform::FileSystem& fs) {
  Options opts;
  std::size_t first = 0;
  bool options_ended = false;
  if (std::string err = parse_options(all_args, opts, first, options_ended); !err.empty())
    return usage_error(streams, err);
  if (opts.help) {
    put(streams.out, usage_text);
    put(streams.out, help_text);
    return flush_text(streams);
  }
  if (opts.version) {
    put(streams.out, "corvane " CORVANE_VERSION CORVANE_COMMIT_SUFFIX "\n" CORVANE_PLATFORM_NAME "\n");
    return flush_text(streams);
  }
  std::vector<std::string> args(all_args.begin() + static_cast<std::ptrdiff_t>(first), all_args.end());
  // Words from here on are values and directories, never options.
  const std::size_t literal_from = take_out_double_dash(args, options_ended);
  const std::size_t values = opts.unbind ? 0 : 3;
  if (args.size() < values) {
    put(streams.err, usage_text);
    return 1;
  }
  // A word spelled as an option in a connection value's place is a slip,
  // never a value: it would be written into every binding file.
  constexpr const char* value_names[] = {"port", "user", "client"};
  for (std::size_t i = 0; i < values && i < literal_from; ++i) {
    const std::string& v = args[i];
    if (v.starts_with('-') || (windows && v == "/?"))
      return usage_error(streams, "'" + v + "' in the place of the " + value_names[i] +
                                      " is taken for an option: options come before the connection values "
                                      "(\"--\" before the values lets a value that begins with \"-\" through)");
  }
  // An option among the directories is a misplaced option, not a directory:
  // taking it for one would write everything else.
  for (std::size_t i = values; i < args.size() && i < literal_from; ++i) {
    if (windows && args[i] == "/?")
      return usage_error(streams, "option '/?' after the connection values: options come first");
    if (names_option(args[i]))
      return usage_error(streams, "option '" + args[i] +
                                      "' after the connection values: options come first (a directory of that "
                                      "name is ." + std::string(1, platform::path_separator) + args[i] +
                                      ", or follows \"--\")");
  }
  for (std::size_t i = 0; i < values; ++i) {
    if (const std::string_view why = refused_value(args[i]); !why.empty()) {
      std::string line = std::string("corvane: the ") + value_names[i] + " '";
      append_printable(line, args[i]);
      line += "' " + std::string(why) + ": the Tandrell plug-in could not read the binding back\n";
      put(streams.err, line);
      return 1;
    }
  }
  BindSettings settings;
  if (!opts.unbind) {
    if (const std::string why = set_aux_path_value(args[0], args[1], args[2], settings); !why.empty()) {
      put(streams.err, "corvane: " + why + "\n");
      return 1;
    }
  }
  settings.mode = opts.check ? Mode::check : opts.dry_run ? Mode::dry_run : Mode::write;
  settings.unbind = opts.unbind;
  settings.patterns = std::move(opts.patterns);
  choose_jobs(settings, opts.jobs);

  UnboundCounts unbound;
  if (!opts.unbind) settings.unbound = &unbound;
  const Wording wording = opts.check ? Wording::check : opts.dry_run ? Wording::dry_run : Wording::run;
  ConsoleEvents events(streams, opts.quiet, wording, opts.unbind);
  TreeBinder binder(fs, std::move(settings), events);
  // The trees are walked side by side, told in the order they are added;
  // a line of the run's own comes after the trees before it.
  auto error = [&](std::string_view message) {
    binder.finish();
    events.error(message);
  };
  auto bind = [&](std::string_view dir) {
    if (const std::string_view why = refused_directory(dir); !why.empty()) {
      binder.finish();
      events.failure(dir, why);
      return;
    }
    const std::string root = walk_root(dir);
    binder.add_root(root, root.size());
    // What is told of the trees so far is out within a tree or 100 ms.
    events.tree_done();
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
      auto bind_local = [&](std::string_view local_dir, std::string_view repository_path) {
        // A failure of the root itself names the repository path it came from.
        if (!repository_path.empty()) events.note_origin(walk_root(local_dir), repository_path);
        bind(local_dir);
      };
      resolve_repository_paths(repository_paths, repository_total, ResolutionCallbacks{bind_local, error});
    }
  }
  binder.finish();
  events.summary(unbound);
  events.flush();
  return events.exit_status();
}

int run_main(int argc, char** argv) {
  // First, before anything is opened: a standard stream that the process
  // was started without would otherwise be the next file opened.
  if (const Status s = platform::open_closed_standard_streams(); !s.ok()) {
    put(stderr, "corvane: " + s.reason + "\n");
    return 2;
  }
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
