#include "run/run.hpp"

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <thread>

#include "engine/jobs.hpp"
#include "engine/tree_binder.hpp"
#include "platform/ascii.hpp"
#include "platform/binding_format.hpp"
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
  // The options that took the word after them for their value, and the
  // words they took: the account of a command line left with too few
  // connection values.
  std::vector<std::pair<std::string, std::string>> taken;
};

void put(std::FILE* f, std::string_view text) { (void)platform::write_text(f, text); }

bool is_repository_path(std::string_view arg) { return arg.size() >= 2 && arg[0] == '/' && arg[1] == '/'; }

constexpr bool windows = platform::is_windows;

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

// The steps from `a` to `b`: a letter put in, left out, changed, or two
// neighbours swapped.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// `name` in lower case without its dashes and underscores: "--Dry_Run" and
// "dryrun" read alike.
std::string folded(std::string_view name) {
  std::string f;
  for (char c : name)
    if (c != '-' && c != '_') f += platform::ascii_lower(c);
  return f;
}

// The long option that `name` (without its dashes) comes close to, or
// nothing: the same letters, the start of one name only, or (for long
// options given with "--") one or two slips from a single name.
const OptionRow* close_long_option(std::string_view name, bool slips) {
  const std::string f = folded(name);
  if (f.empty()) return nullptr;
  const OptionRow* start_of = nullptr;
  std::size_t starts = 0;
  const OptionRow* near = nullptr;
  std::size_t nearest = f.size() >= 5 ? 3 : 2;  // more than the slips allowed
  bool tie = false;
  for (const OptionRow& row : option_rows) {
    const std::string candidate = folded(row.long_name);
    if (candidate == f) return &row;
    if (f.size() >= 2 && candidate.starts_with(f)) {
      start_of = &row;
      ++starts;
    }
    const std::size_t d = edit_distance(f, candidate);
    if (d < nearest) {
      nearest = d;
      near = &row;
      tie = false;
    } else if (d == nearest) {
      tie = true;
    }
  }
  if (starts == 1) return start_of;
  return slips && near && !tie ? near : nullptr;
}

// The option to suggest for the unknown `word` ("--dryrun", "-N", "-help"),
// or nothing.
std::string suggested_option(std::string_view word) {
  auto long_form = [](const OptionRow* row) { return row ? "--" + std::string(row->long_name) : std::string(); };
  if (word.starts_with("--")) return long_form(close_long_option(word.substr(2, word.find('=') - 2), true));
  if (word.size() == 2 && word[0] == '-') {
    // One letter in the wrong case; "-V" and "-v" for the version, as many
    // programs take them.
    const char lower = platform::ascii_lower(word[1]);
    if (lower != word[1] && short_option(lower)) return std::string{'-', lower};
    if (lower == 'v') return "--version";
    return {};
  }
  // A long option given with one dash ("-help", "-dry-run").
  if (word.size() > 3 && word[0] == '-') return long_form(close_long_option(word.substr(1), false));
  return {};
}

// The message of an unknown option, `word` or the letter `word` of `in`,
// with the option it comes close to.
std::string unknown_option(const std::string& word, const std::string& in = {}) {
  std::string message = "unknown option '" + word + "'";
  if (!in.empty()) message += " in '" + in + "'";
  const std::string suggestion = suggested_option(word);
  if (!suggestion.empty()) message += "; did you mean '" + suggestion + "'?";
  return message;
}

// Whether `word` is written as Windows programs take their switches, a
// slash and letters ("/q", "/S", "/check"): on Windows such a word is a
// slip for one of corvane's options, never a value or a directory (a
// directory "/q" is written "\q").
bool is_windows_switch(std::string_view word) {
  if (!windows || word.size() < 2 || word[0] != '/') return false;
  for (char c : word.substr(1))
    if (!platform::is_ascii_letter(c)) return false;
  return true;
}

// What a Windows switch tells: the dash spellings of corvane's options,
// the one that `word` reads as, if any, and where options go (`then`).
std::string windows_switch_message(const std::string& word, std::string_view where, std::string_view then) {
  std::string equivalent;
  const std::string_view letters = std::string_view(word).substr(1);
  if (letters.size() == 1 && short_option(platform::ascii_lower(letters[0]))) {
    equivalent = {'-', platform::ascii_lower(letters[0])};
  } else {
    for (const OptionRow& row : option_rows)
      if (folded(row.long_name) == folded(letters)) equivalent = "--" + std::string(row.long_name);
  }
  return "'" + word + "' " + std::string(where) +
         " is a Windows switch, which corvane does not take: corvane's options are written -n, -q, -x EXT, ... (" +
         (equivalent.empty() ? "" : "for this one " + equivalent + "; ") + "see --help) and " + std::string(then);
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
    // The next word is taken for a value only when it is not spelled as an
    // option: "-x -n" is a slip, which would run for real.
    if (v == "--") return "option '" + std::string(name) + "' needs a value before \"--\"";
    if (v.size() > 1 && v[0] == '-')
      return "option '" + std::string(name) + "' is followed by '" + std::string(v) +
             "', which is spelled as an option, not a value (a value that begins with \"-\" is given attached: --" +
             std::string(row.long_name) + "=" + std::string(v) + ")";
    o.taken.emplace_back(name, v);
  }
  return row.action == Action::extension ? add_extensions(v, o.patterns) : set_jobs(v, o.jobs);
}

// Reads the options at the front of `args`; the index of the first argument
// after them, or an error message. `ended` tells whether "--" ended them.
std::string parse_options(const std::vector<std::string>& args, Options& o, std::size_t& first, bool& ended) {
  ended = false;
  // A word that is no option at all; one of "-" and digits ("-1666") is
  // most likely a port.
  auto unknown_word = [](const std::string& a) {
    std::string message = unknown_option(a);
    if (a.size() > 1 && a[1] >= '0' && a[1] <= '9')
      message += " (a port that begins with \"-\" follows \"--\": corvane -- " + a + " <user> <client>)";
    return message;
  };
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
      err = row ? set_option(*row, name, &value, args, first, o) : unknown_option(a);
    } else if (a.size() > 2 && a[1] != '-') {
      // Short options written together; one that takes a value takes the
      // rest of the word, or the next argument.
      for (std::size_t i = 1; i < a.size() && err.empty(); ++i) {
        const std::string name = {'-', a[i]};
        const OptionRow* row = short_option(a[i]);
        if (!row) {
          // "-help" is more likely "--help" than "-h" and unknown letters.
          const std::string whole = a.size() > 3 ? suggested_option(a) : std::string();
          err = i == 1 ? unknown_word(a)
                : whole.empty() ? unknown_option(name, a)
                                : "unknown option '" + a + "'; did you mean '" + whole + "'?";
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
      err = unknown_word(a);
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

// The connection values, by their place.
constexpr const char* value_names[] = {"port", "user", "client"};

// What a command line left with `values` (fewer than three) for the
// connection values after options took words for their values is missing,
// and what each of those options took.
std::string too_few_values(const Options& opts, const std::vector<std::string>& values) {
  std::string message = "too few connection values: ";
  for (std::size_t i = 0; i < opts.taken.size(); ++i) {
    if (i > 0) message += ", ";
    message += "option '" + opts.taken[i].first + "' took '" + opts.taken[i].second + "' for its value";
  }
  message += ", so ";
  if (!values.empty()) {
    message += "'" + values[0] + "' is the port";
    if (values.size() > 1) message += " and '" + values[1] + "' the user";
    message += ", and ";
  }
  message += values.empty() ? "the port, the user and the client are missing"
             : values.size() == 1 ? "the user and the client are missing"
                                  : "the client is missing";
  return message;
}

// Why `v`, in the place of the connection value `place`, is taken for an
// option; nothing when it is a value.
std::string option_word_as_value(const std::string& v, const std::string& place) {
  if (v.starts_with('-') || (windows && v == "/?"))
    return "'" + v + "' in the place of the " + place +
           " is taken for an option: options come before the connection values "
           "(\"--\" before the values lets a value that begins with \"-\" through)";
  if (is_windows_switch(v))
    return windows_switch_message(v, "in the place of the " + place,
                                  "come before the connection values (\"--\" before the values lets a value that "
                                  "begins with \"/\" through)");
  return {};
}

// Why `dir`, among the directory arguments, is taken for an option; nothing
// when it is a directory argument.
std::string option_word_as_directory(const std::string& dir) {
  const std::string as_directory =
      "(a directory of that name is ." + std::string(1, platform::path_separator) + dir + ", or follows \"--\")";
  if (windows && dir == "/?") return "option '/?' after the connection values: options come first";
  if (names_option(dir)) return "option '" + dir + "' after the connection values: options come first " + as_directory;
  if (dir.starts_with('-')) {
    const std::size_t eq = dir.find('=');
    std::string why;
    if (eq != std::string::npos && dir.starts_with("--") && named_option(dir.substr(0, eq))) {
      why = "option '" + dir.substr(0, eq) + "' takes no value";
    } else {
      why = "corvane has no option of that name";
      if (const std::string suggestion = suggested_option(dir); !suggestion.empty())
        why += "; did you mean '" + suggestion + "'?";
    }
    return "'" + dir + "' after the connection values is spelled as an option (" + why + "): options come first " +
           as_directory;
  }
  if (is_windows_switch(dir))
    return windows_switch_message(dir, "after the connection values",
                                  "come first (as a directory, write \\" + dir.substr(1) + ", or .\\" + dir.substr(1) +
                                      " for one below the current directory, or put it after \"--\")");
  return {};
}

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
  if (args.size() < values) {
    // The usage text alone, unless an option took a word that may have
    // been meant for a connection value.
    if (opts.taken.empty()) return Refusal{};
    return Refusal{too_few_values(opts, args)};
  }
  // Before "--", a word spelled as an option (or on Windows as a switch)
  // is a slip, never a value or a directory: as a value it would be
  // written into every binding file, as a directory it would leave the
  // rest written.
  for (std::size_t i = 0; i < values && i < literal_from; ++i)
    if (std::string why = option_word_as_value(args[i], value_names[i]); !why.empty()) return Refusal{why};
  for (std::size_t i = values; i < args.size() && i < literal_from; ++i)
    if (std::string why = option_word_as_directory(args[i]); !why.empty()) return Refusal{why};
  for (std::size_t i = 0; i < values; ++i) {
    if (const std::string_view why = refused_value(args[i]); !why.empty())
      return Refusal{std::string("the ") + value_names[i] + " '" + args[i] + "' " + std::string(why) +
                         ": the Tandrell plug-in could not read the binding back",
                     false};
  }
  // No Windows name holds a double quote: one followed by a space is a
  // batch file's "%~dp0" whose closing quote, escaped by the backslash that
  // the directory ends in, ran on into the next arguments.
  for (std::size_t i = values; windows && i < args.size(); ++i) {
    if (args[i].find("\" ") != std::string::npos && !is_repository_path(args[i]))
      return Refusal{"the directory argument '" + args[i] +
                         "' holds a double quote followed by a space: a batch file's \"%~dp0\" ends in a backslash, "
                         "which makes its closing quote part of the argument, and the arguments after it ran into "
                         "it; write \"%~dp0.\" instead",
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
    if (const std::string why = set_aux_path_value(cl.values[0], cl.values[1], cl.values[2], settings); !why.empty()) {
      return refuse(streams, Refusal{why, false});
    }
  }
  settings.mode = opts.mode;
  settings.unbind = opts.unbind;
  const std::vector<std::string> given_extensions = opts.patterns.added();
  settings.patterns = std::move(opts.patterns);
  choose_jobs(settings, opts.jobs);

  UnboundCounts unbound;
  if (!opts.unbind) settings.unbound = &unbound;
  ConsoleEvents events(streams, opts.quiet, wording_of(opts.mode), opts.unbind);
  // Several directory arguments, or repository paths (however many local
  // directories they come to): each tree is named where it begins.
  if (cl.trees.size() > 1 || std::any_of(cl.trees.begin(), cl.trees.end(), [](const std::string& t) {
        return is_repository_path(t);
      }))
    events.name_trees();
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
      events.tell(Event::failure(dir, why));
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
  events.summary(unbound, given_extensions);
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
