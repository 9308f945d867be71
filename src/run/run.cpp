#include "run/run.hpp"

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <thread>

#include "binding/binder.hpp"
#include "binding/jobs.hpp"
#include "platform/console.hpp"
#include "platform/process_services.hpp"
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

// What an option does when it is given.
enum class Action { help, version, dry_run, check, quiet, unbind, extension, jobs };

// One option of the command line: its names, the value it takes and its
// line of the help text. The help, the recognisers and the parser all read
// this table.
struct OptionRow {
  char short_name;             // '\0' for none
  std::string_view long_name;  // without its "--"
  std::string_view value;      // the value's name in the help ("EXT"); empty for a flag
  std::string_view help;       // wrapped to the help's width where it is printed
  Action action;
};

constexpr OptionRow option_rows[] = {
    {'h', "help", "", "show this text and exit (on Windows /? too)", Action::help},
    {'\0', "version", "", "show the version and exit", Action::version},
    {'n', "dry-run", "", "walk, print and report as a run would, but create or change no file", Action::dry_run},
    {'\0', "check", "",
     "change nothing; print \"Missing binding file: <path>\" or \"Out of date: <path>\" for each binding file a run "
     "would write",
     Action::check},
    {'q', "quiet", "", "no progress lines; error lines and --check lines still appear", Action::quiet},
    {'x', "extension", "EXT",
     "bind files ending in .EXT too, after the built-in types; repeatable, or a list separated by \",\" or \";\"",
     Action::extension},
    {'\0', "unbind", "",
     "take this provider's sections out of every binding file in the trees (no connection values); a file left "
     "with nothing else is deleted",
     Action::unbind},
    {'j', "jobs", "N",
     "walk with N threads (default: one per processor, at most 16, and on Linux up to 64 while the walk waits on "
     "its listings)",
     Action::jobs},
};

// The help's lines are at most this wide; an option's help starts in
// column help_column.
constexpr std::size_t help_width = 80;
constexpr std::size_t help_column = 23;

constexpr std::string_view help_head =
    "       corvane --unbind [directory ...]\n"
    "\n"
    "Options, before the connection values (\"--\" ends them; -nq is -n -q):\n";

constexpr std::string_view help_tail =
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
    "  corvane 1666 ann ann-ws\n"
    "      bind the tree under the current directory\n"
    "  corvane -x vcxproj,vcxitems,fsproj,wixproj,slnx 1666 ann ann-ws\n"
    "      the same, with newer project types\n"
    "  corvane --unbind src\n"
    "      unbind the tree under src\n"
    "\n"
    "Exit status: 0 when everything was done (or, with --check, is current);\n"
    "1 for a command line that cannot be run; 2 when anything failed, each\n"
    "failure reported on standard error; 3 when --check found a binding file\n"
    "missing, out of date or (with --unbind) still bound.\n";

// Appends `words` to `text`, broken at spaces into lines that end by
// help_width, each line after the first indented to `indent`; the first
// continues the line that `text` ends with, at column `column`.
void append_wrapped(std::string& text, std::string_view words, std::size_t column, std::size_t indent) {
  while (!words.empty()) {
    const std::size_t room = help_width - column;
    std::size_t cut = words.size();
    if (cut > room) {
      cut = words.rfind(' ', room);
      if (cut == std::string_view::npos || cut == 0) cut = words.find(' ');
      if (cut == std::string_view::npos) cut = words.size();
    }
    text += words.substr(0, cut);
    text += '\n';
    words.remove_prefix(std::min(words.size(), cut + 1));
    if (!words.empty()) {
      text.append(indent, ' ');
      column = indent;
    }
  }
}

// What --help prints after the usage text.
std::string help_text() {
  std::string text(help_head);
  for (const OptionRow& row : option_rows) {
    const std::size_t start = text.size();
    text += "  ";
    if (row.short_name != '\0') {
      text += '-';
      text += row.short_name;
      text += ", ";
    } else {
      text.append(4, ' ');
    }
    text += "--";
    text += row.long_name;
    if (!row.value.empty()) {
      text += ' ';
      text += row.value;
    }
    // Names too long for their column put the help on a line of its own.
    if (text.size() - start + 1 > help_column) {
      text += '\n';
      text.append(help_column, ' ');
    } else {
      text.append(help_column - (text.size() - start), ' ');
    }
    append_wrapped(text, row.help, help_column, help_column);
  }
  text += help_tail;
  return text;
}

constexpr std::size_t max_extension_length = 64;

struct Options {
  bool help = false;
  bool version = false;
  Mode mode = Mode::write;
  bool quiet = false;
  bool unbind = false;
  unsigned jobs = 0;  // 0: the default
  PatternSet patterns;
};

void put(std::FILE* f, std::string_view text) { (void)platform::write_text(f, text); }

bool is_repository_path(std::string_view arg) { return arg.size() >= 2 && arg[0] == '/' && arg[1] == '/'; }

constexpr bool windows = platform::path_separator == '\\';

const OptionRow* short_option(char c) {
  for (const OptionRow& row : option_rows)
    if (row.short_name != '\0' && row.short_name == c) return &row;
  return nullptr;
}

// The option that `name` names as a whole ("-n", "--dry-run", and on
// Windows "/?"), or nothing.
const OptionRow* named_option(std::string_view name) {
  if (windows && name == "/?") return short_option('h');
  if (name.size() == 2 && name[0] == '-' && name[1] != '-') return short_option(name[1]);
  if (name.size() > 2 && name.starts_with("--")) {
    for (const OptionRow& row : option_rows)
      if (row.long_name == name.substr(2)) return &row;
  }
  return nullptr;
}

// Whether `name` names an option that takes a value.
bool takes_value(std::string_view name) {
  const OptionRow* row = named_option(name);
  return row && !row->value.empty();
}

// Whether `arg` is short options written together ("-nq", "-qx vcxproj",
// "-nj4"): flags, then at most one option that takes a value, the rest of
// the word being its value when there is a rest.
bool is_short_bundle(std::string_view arg) {
  if (arg.size() < 3 || arg[0] != '-' || arg[1] == '-') return false;
  for (std::size_t i = 1; i < arg.size(); ++i) {
    const OptionRow* row = short_option(arg[i]);
    if (!row) return false;
    if (!row->value.empty()) return true;
  }
  return true;
}

// Whether `arg` is spelled as an option of corvane's (with or without a
// value attached).
bool names_option(std::string_view arg) {
  if (named_option(arg) || is_short_bundle(arg)) return true;
  const std::size_t eq = arg.find('=');
  return eq != std::string_view::npos && arg.starts_with("--") && takes_value(arg.substr(0, eq));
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

// Sets the option of `row`, given as `name`, taking its value from `value`
// or, when it takes one and `value` is absent, from the next argument. An
// error message when it cannot.
std::string set_option(const OptionRow& row, std::string_view name, const std::string_view* value,
                       const std::vector<std::string>& args, std::size_t& at, Options& o) {
  if (row.value.empty()) {
    if (value) return "option '" + std::string(name) + "' takes no value";
    switch (row.action) {
      case Action::help: o.help = true; break;
      case Action::version: o.version = true; break;
      // A check changes nothing either, and outranks a dry run.
      case Action::dry_run: if (o.mode != Mode::check) o.mode = Mode::dry_run; break;
      case Action::check: o.mode = Mode::check; break;
      case Action::quiet: o.quiet = true; break;
      case Action::unbind: o.unbind = true; break;
      case Action::extension:
      case Action::jobs: break;
    }
    return {};
  }
  std::string_view v;
  if (value) {
    v = *value;
  } else {
    if (at + 1 == args.size()) return "option '" + std::string(name) + "' needs a value";
    v = args[++at];
  }
  return row.action == Action::extension ? add_extensions(v, o.patterns) : set_jobs(v, o.jobs);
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
      const OptionRow* row = named_option(name);
      err = row ? set_option(*row, name, &value, args, first, o) : "unknown option '" + a + "'";
    } else if (a.size() > 2 && a[1] != '-') {
      // Short options written together; one that takes a value takes the
      // rest of the word, or the next argument.
      for (std::size_t i = 1; i < a.size() && err.empty(); ++i) {
        const std::string name = {'-', a[i]};
        const OptionRow* row = short_option(a[i]);
        if (!row) {
          err = i == 1 ? "unknown option '" + a + "'" : "unknown option '" + name + "' in '" + a + "'";
        } else if (!row->value.empty()) {
          const std::string_view rest = std::string_view(a).substr(i + 1);
          err = set_option(*row, name, rest.empty() ? nullptr : &rest, args, first, o);
          break;
        } else {
          err = set_option(*row, name, nullptr, args, first, o);
        }
      }
    } else if (const OptionRow* row = named_option(a)) {
      err = set_option(*row, a, nullptr, args, first, o);
    } else {
      err = "unknown option '" + a + "'";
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

// What the command line asks for, once read.
struct CommandLine {
  Options opts;
  std::vector<std::string> values;  // the port, the user and the client; none for an unbind
  std::vector<std::string> trees;   // the directory arguments and repository paths, in order
};

// A command line that cannot be run: the message (none for the usage text
// alone), and whether the usage text follows it.
struct Refusal {
  std::string message;
  bool usage = true;
};

// Reads `args` into `cl`; a refusal when they cannot be run.
std::optional<Refusal> read_command_line(const std::vector<std::string>& all_args, CommandLine& cl) {
  Options& opts = cl.opts;
  std::size_t first = 0;
  bool options_ended = false;
  if (std::string err = parse_options(all_args, opts, first, options_ended); !err.empty()) return Refusal{err};
  if (opts.help || opts.version) return {};
  std::vector<std::string> args(all_args.begin() + static_cast<std::ptrdiff_t>(first), all_args.end());
  // Words from here on are values and directories, never options.
  const std::size_t literal_from = take_out_double_dash(args, options_ended);
  const std::size_t values = opts.unbind ? 0 : 3;
  if (args.size() < values) return Refusal{};
  // A word spelled as an option in a connection value's place is a slip,
  // never a value: it would be written into every binding file.
  constexpr const char* value_names[] = {"port", "user", "client"};
  for (std::size_t i = 0; i < values && i < literal_from; ++i) {
    const std::string& v = args[i];
    if (v.starts_with('-') || (windows && v == "/?"))
      return Refusal{"'" + v + "' in the place of the " + value_names[i] +
                     " is taken for an option: options come before the connection values "
                     "(\"--\" before the values lets a value that begins with \"-\" through)"};
  }
  // An option among the directories is a misplaced option, not a directory:
  // taking it for one would write everything else.
  for (std::size_t i = values; i < args.size() && i < literal_from; ++i) {
    if (windows && args[i] == "/?") return Refusal{"option '/?' after the connection values: options come first"};
    if (names_option(args[i]))
      return Refusal{"option '" + args[i] +
                     "' after the connection values: options come first (a directory of that name is ." +
                     std::string(1, platform::path_separator) + args[i] + ", or follows \"--\")"};
  }
  for (std::size_t i = 0; i < values; ++i) {
    if (const std::string_view why = refused_value(args[i]); !why.empty())
      return Refusal{std::string("the ") + value_names[i] + " '" + args[i] + "' " + std::string(why) +
                         ": the Tandrell plug-in could not read the binding back",
                     false};
  }
  cl.values.assign(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(values));
  cl.trees.assign(args.begin() + static_cast<std::ptrdiff_t>(values), args.end());
  return {};
}

// Prints a refusal on standard error, its control characters shown as "?".
// Status 1.
int refuse(Streams streams, const Refusal& refusal) {
  if (!refusal.message.empty()) {
    std::string line = "corvane: ";
    append_printable(line, refusal.message);
    put(streams.err, line + "\n");
  }
  if (refusal.usage) put(streams.err, usage_text);
  return 1;
}

// How the console words the progress of a run in `mode`.
Wording wording_of(Mode mode) {
  switch (mode) {
    case Mode::dry_run: return Wording::dry_run;
    case Mode::check: return Wording::check;
    case Mode::write: break;
  }
  return Wording::run;
}

// Binds (or unbinds) the trees of `cl`; the exit status.
int bind_trees(CommandLine& cl, Streams streams, const platform::FileSystem& fs) {
  Options& opts = cl.opts;
  BindSettings settings;
  if (!opts.unbind) {
    settings.aux_path_value = "\"Q9SCC#" + cl.values[0] + "##" + cl.values[1] + "##" + cl.values[2] + "\"";
  }
  settings.mode = opts.mode;
  settings.unbind = opts.unbind;
  settings.patterns = std::move(opts.patterns);
  choose_jobs(settings, opts.jobs);

  UnboundCounts unbound;
  if (!opts.unbind) settings.unbound = &unbound;
  ConsoleEvents events(streams, opts.quiet, wording_of(opts.mode), opts.unbind);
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

  if (cl.trees.empty()) {
    binder.add_root(".", 1);
  } else {
    std::vector<std::string> repository_paths;
    std::size_t repository_total = 0;
    for (const std::string& dir : cl.trees) {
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

}  // namespace

int run(const std::vector<std::string>& args, Streams streams, const platform::FileSystem& fs) {
  CommandLine cl;
  if (const std::optional<Refusal> refusal = read_command_line(args, cl)) return refuse(streams, *refusal);
  if (cl.opts.help) {
    put(streams.out, usage_text);
    put(streams.out, help_text());
    return flush_text(streams);
  }
  if (cl.opts.version) {
    put(streams.out, "corvane " CORVANE_VERSION CORVANE_COMMIT_SUFFIX "\n" CORVANE_PLATFORM_NAME "\n");
    return flush_text(streams);
  }
  return bind_trees(cl, streams, fs);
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
