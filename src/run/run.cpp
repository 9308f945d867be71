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

int run(const std::vector<std::string>& args, Streams streams, platform::FileSystem& fs) {
  if (args.size() < 3) {
    put(streams.err, usage_text);
    return 1;
  }
  RunState st(streams, fs);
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
  return st.failures != 0 ? 2 : 0;
}

int run_main(int argc, char** argv) {
  platform::setup_standard_streams();
  platform::install_interrupt_cleanup();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  platform::FileSystem fs;
  return run(args, Streams{stdout, stderr}, fs);
}

}  // namespace corvane
