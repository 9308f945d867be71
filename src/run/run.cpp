#include "run/run.hpp"

#include <string_view>

#include "binding/walk.hpp"
#include "platform/console.hpp"
#include "repository/repository.hpp"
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
    "\n"
    "Options, before the connection values (\"--\" ends them):\n"
    "  -h, --help     show this text and exit\n"
    "      --version  show the version and exit\n"
    "  -n, --dry-run  walk, print and report as a run would, but create or change no file\n"
    "      --check    change nothing; print \"Missing binding file: <path>\" or\n"
    "                 \"Out of date: <path>\" for each binding file a run would write\n"
    "  -q, --quiet    no progress lines; error lines and --check lines still appear\n"
    "\n"
    "An argument that begins with two slashes (//depot/main/...) is a repository\n"
    "path: after every directory argument, \"q9 where\" maps all of them to local\n"
    "directories at once, and the tree under each is bound as well.\n"
    "\n"
    "Exit status: 0 when everything was done (or, with --check, is current);\n"
    "1 for a command line that cannot be run; 2 when anything failed, each\n"
    "failure reported on standard error; 3 when --check found a binding file\n"
    "missing or out of date.\n";

struct Options {
  bool help = false;
  bool version = false;
  bool dry_run = false;
  bool check = false;
  bool quiet = false;
};

// Sets the option that `arg` names; false when it names none.
bool set_option(std::string_view arg, Options& o) {
  if (arg == "-h" || arg == "--help") o.help = true;
  else if (arg == "--version") o.version = true;
  else if (arg == "-n" || arg == "--dry-run") o.dry_run = true;
  else if (arg == "--check") o.check = true;
  else if (arg == "-q" || arg == "--quiet") o.quiet = true;
  else return false;
  return true;
}

void put(std::FILE* f, std::string_view text) { std::fwrite(text.data(), 1, text.size(), f); }

bool is_repository_path(std::string_view arg) { return arg.size() >= 2 && arg[0] == '/' && arg[1] == '/'; }

bool holds_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

void report_error(RunState& st, std::string_view message) {
  std::fflush(st.streams.out);
  std::string line = "corvane: ";
  line.append(message);
  line += '\n';
  put(st.streams.err, line);
  std::fflush(st.streams.err);
  ++st.failures;
}

void report_failure(RunState& st, std::string_view path, std::string_view reason) {
  std::string message(path);
  message.append(": ");
  message.append(reason);
  report_error(st, message);
}

void report_status(RunState& st, std::string_view path, const Status& s) {
  if (!s.ok()) report_failure(st, path, s.reason);
  if (!s.leftover.empty())
    report_failure(st, s.leftover, "cannot remove temporary file: " + s.leftover_reason);
}

int run(const std::vector<std::string>& all_args, Streams streams, platform::FileSystem& fs) {
  // Options come before the connection values, which never begin with "-".
  Options opts;
  std::size_t first = 0;
  for (; first < all_args.size(); ++first) {
    const std::string& a = all_args[first];
    if (a == "--") {
      ++first;
      break;
    }
    if (a.empty() || a[0] != '-') break;
    if (!set_option(a, opts)) {
      put(streams.err, "corvane: unknown option '" + a + "'\n");
      put(streams.err, usage_text);
      return 1;
    }
  }
  if (opts.help) {
    put(streams.out, usage_text);
    put(streams.out, help_text);
    std::fflush(streams.out);
    return 0;
  }
  if (opts.version) {
    put(streams.out, "corvane " CORVANE_VERSION "\n" CORVANE_PLATFORM_NAME "\n");
    std::fflush(streams.out);
    return 0;
  }
  const std::vector<std::string> args(all_args.begin() + static_cast<std::ptrdiff_t>(first), all_args.end());
  if (args.size() < 3) {
    put(streams.err, usage_text);
    return 1;
  }
  // An option among the directories is a misplaced option, not a directory:
  // taking it for one would write everything else.
  for (std::size_t i = 3; i < args.size(); ++i) {
    Options misplaced;
    if (set_option(args[i], misplaced)) {
      put(streams.err, "corvane: option '" + args[i] +
                           "' after the connection values: options come first (a directory of that name is ." +
                           std::string(1, platform::path_separator) + args[i] + ")\n");
      put(streams.err, usage_text);
      return 1;
    }
  }
  RunState st(streams, fs);
  st.mode = opts.check ? Mode::check : opts.dry_run ? Mode::dry_run : Mode::write;
  st.quiet = opts.quiet;
  st.settings = RunSettings{args[0], args[1], args[2]};
  const std::pair<const char*, const std::string*> values[] = {
      {"port", &st.settings.port}, {"user", &st.settings.user}, {"client", &st.settings.client}};
  for (const auto& [what, value] : values) {
    if (holds_line_break(*value)) {
      std::string msg = std::string("corvane: the ") + what +
                        " must not hold a carriage return or line feed: it would break every binding file\n";
      put(streams.err, msg);
      return 1;
    }
  }
  st.aux_path_value = "\"Q9SCC#" + st.settings.port + "##" + st.settings.user + "##" +
                      st.settings.client + "\"";

  if (args.size() == 3) {
    st.display_root_len = 1;
    walk_directory(st, ".");
  } else {
    std::vector<std::string> repository_paths;
    std::size_t repository_total = 0;
    for (std::size_t i = 3; i < args.size(); ++i) {
      std::string dir = args[i];
      if (is_repository_path(dir)) {
        repository_total += dir.size() + 1;
        repository_paths.push_back(std::move(dir));
        continue;
      }
      if (dir.empty()) {
        report_error(st, "empty directory argument");
        continue;
      }
      trim_dir_path(dir, platform::path_separator);
      st.display_root_len = dir.size();
      walk_directory(st, dir);
    }
    if (repository_total != 0) resolve_repository_paths(st, repository_paths, repository_total);
  }
  std::fflush(st.streams.out);
  if (st.failures != 0) return 2;
  return st.out_of_date != 0 ? 3 : 0;
}

int run_main(int argc, char** argv) {
  platform::setup_standard_streams();
  platform::install_interrupt_cleanup();
  std::vector<std::size_t> unrepresentable;
  std::vector<std::string> args = platform::program_arguments(argc, argv, unrepresentable);
  if (!unrepresentable.empty()) {
    for (std::size_t i : unrepresentable)
      put(stderr, "corvane: argument " + std::to_string(i + 1) + " (" + args[i] +
                      ") cannot be represented in the ANSI code page\n");
    return 1;
  }
  platform::FileSystem fs;
  return run(args, Streams{stdout, stderr}, fs);
}

}  // namespace corvane
