#include "repository/repository.hpp"

#include "platform/process.hpp"

namespace corvane {

namespace {

constexpr std::string_view client_name = "q9";

bool needs_quotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\"") != std::string_view::npos;
}

}  // namespace

void append_command_line_argument(std::string& line, std::string_view arg) {
  if (!needs_quotes(arg)) {
    line.append(arg);
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a double quote.
    line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, '\\');
  line += '"';
}

std::string build_where_command(const std::vector<std::string>& repository_paths, std::size_t total) {
  std::string line;
  line.reserve(client_name.size() + 7 + total);
  line.append(client_name);
  line.append(" where ");
  for (const std::string& path : repository_paths) {
    line += ' ';
    append_command_line_argument(line, path);
  }
  return line;
}

std::vector<std::string> where_arguments(const std::vector<std::string>& repository_paths) {
  std::vector<std::string> args;
  args.reserve(repository_paths.size() + 1);
  args.emplace_back("where");
  args.insert(args.end(), repository_paths.begin(), repository_paths.end());
  return args;
}

std::optional<std::string_view> parse_where_line(std::string_view line) {
  if (line.empty() || line.front() == '-') return std::nullopt;
  if (line.back() == '\n') {
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  std::size_t pos = 0;
  for (int field = 0;; ++field) {
    pos = line.find_first_not_of(' ', pos);
    if (pos == std::string_view::npos) return std::nullopt;
    const std::size_t end = line.find(' ', pos);
    if (field == 2) return line.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (end == std::string_view::npos) return std::nullopt;
    pos = end;
  }
}

void resolve_repository_paths(const std::vector<std::string>& repository_paths, std::size_t total,
                              const ResolutionCallbacks& callbacks) {
  platform::ClientCommand command{std::string(client_name), where_arguments(repository_paths),
                                  build_where_command(repository_paths, total)};
  platform::ClientOutput client;
  Status s = client.start(command);
  if (!s.ok()) {
    callbacks.failure("cannot run q9: " + s.reason);
    return;
  }
  std::string line;
  while (client.read_line(line)) {
    const std::optional<std::string_view> field = parse_where_line(line);
    if (!field) continue;
    if (const std::size_t nul = field->find('\0'); nul != std::string_view::npos) {
      // The system would take the path as ending at the NUL: another directory.
      callbacks.failure("q9 where named a directory holding a NUL character, not walked: " +
                        std::string(field->substr(0, nul)));
      continue;
    }
    callbacks.directory(*field);
  }
  if (!client.read_status().ok())
    callbacks.failure("cannot read the output of q9 where: " + client.read_status().reason);
  platform::ClientExit exit;
  s = client.wait(exit);
  if (!s.ok()) callbacks.failure("cannot wait for q9 where: " + s.reason);
  else if (exit.signal != 0) callbacks.failure("q9 where was ended by signal " + std::to_string(exit.signal));
  else if (exit.code != 0) callbacks.failure("q9 where exited with status " + std::to_string(exit.code));
}

}  // namespace corvane
