#include "repository/repository.hpp"
#include "platform/ascii.hpp"

#include <array>
#include <cstdint>

#include "platform/process.hpp"
#include "platform/process_services.hpp"
#include "platform/text.hpp"

namespace corvane {

namespace {

constexpr std::string_view client_name = "q9";

bool begins_local_path(std::string_view s, bool windows) {
  if (!windows) return s.starts_with('/') && !s.starts_with("//");
  const bool letter = !s.empty() && platform::is_ascii_letter(s[0]);
  return (letter && s.substr(1, 2) == ":\\") || s.starts_with("\\\\");
}

// Where the repository path and the local path of a where line (line end
// removed) begin, when its fields may hold spaces: after the first field
// that begins with "//" (the repository path), the next one that does (the
// client path); then the local path from the first space after it that
// comes right before the start of a local path to the end of the line.
// Nothing when the line is not of that form.
struct WhereSpans {
  std::size_t repository;  // where the repository path begins
  std::size_t client;      // where the client path begins: the repository path ends at the space before it
  std::size_t local;       // where the local path begins
};

std::optional<WhereSpans> spans_of(std::string_view line, bool windows) {
  auto field_with_slashes = [&](std::size_t from) {
    for (std::size_t at = line.find("//", from); at != std::string_view::npos; at = line.find("//", at + 1))
      if (at == 0 || line[at - 1] == ' ') return at;
    return std::string_view::npos;
  };
  const std::size_t repository = field_with_slashes(0);
  if (repository == std::string_view::npos) return std::nullopt;
  const std::size_t client = field_with_slashes(line.find(' ', repository));
  if (client == std::string_view::npos) return std::nullopt;
  for (std::size_t sp = line.find(' ', client); sp != std::string_view::npos; sp = line.find(' ', sp + 1))
    if (begins_local_path(line.substr(sp + 1), windows)) return WhereSpans{repository, client, sp + 1};
  return std::nullopt;
}

// `line` without its line end.
std::string_view without_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') {
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return line;
}

// Where the first four fields of `line` begin (npos past the last one).
std::array<std::size_t, 4> first_fields(std::string_view line) {
  std::array<std::size_t, 4> field;
  std::size_t pos = line.find_first_not_of(' ');
  for (std::size_t& f : field) {
    f = pos;
    pos = line.find_first_not_of(' ', line.find(' ', pos));
  }
  return field;
}

// A repository path as compared with another: without a trailing "/..."
// or "/", letters folded (the server may take either case).
std::string comparable(std::string_view path) {
  if (path.ends_with("/...")) path.remove_suffix(4);
  if (path.size() > 2 && path.ends_with('/')) path.remove_suffix(1);
  std::string s(path);
  for (char& c : s) c = platform::ascii_lower(c);
  return s;
}

// The report of a line too long to be kept whole: its first bytes, up to
// 80 and before any control character, show which line it was.
std::string cut_line_report(std::string_view line) {
  std::size_t shown = 0;
  while (shown < line.size() && shown < 80 && static_cast<unsigned char>(line[shown]) >= 0x20 &&
         line[shown] != 0x7f)
    ++shown;
  return "q9 where printed a line longer than " + std::to_string(platform::max_client_line) +
         " bytes, skipped: " + std::string(line.substr(0, shown)) + "...";
}

// A status as Windows shows an exception's: "0xC0000005".
std::string hex_status(std::uint32_t code) {
  constexpr char digits[] = "0123456789ABCDEF";
  std::string s = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) s += digits[(code >> shift) & 0xf];
  return s;
}

// Whether the repository path `reported` (as comparable() makes it) is
// `asked` or lies below it: the client names each mapping of the client
// view that a path covers by its part of that path.
bool lies_within(std::string_view reported, std::string_view asked) {
  return reported.starts_with(asked) && (reported.size() == asked.size() || reported[asked.size()] == '/');
}

}  // namespace

platform::ClientCommand where_command(const std::vector<std::string>& repository_paths) {
  platform::ClientCommand command;
  command.program = client_name;
  command.arguments.reserve(repository_paths.size() + 1);
  command.arguments.emplace_back("where");
  command.arguments.insert(command.arguments.end(), repository_paths.begin(), repository_paths.end());
  command.command_head = std::string(client_name) + " where ";
  command.head_arguments = 1;
  return command;
}

std::optional<std::string_view> parse_where_line(std::string_view line, bool windows) {
  if (line.empty() || line.front() == '-') return std::nullopt;
  line = without_line_end(line);
  const std::array<std::size_t, 4> field = first_fields(line);
  if (field[3] != std::string_view::npos) {
    if (const std::optional<WhereSpans> spans = spans_of(line, windows)) return line.substr(spans->local);
  }
  if (field[2] == std::string_view::npos) return std::nullopt;
  const std::size_t end = line.find(' ', field[2]);
  return line.substr(field[2], end == std::string_view::npos ? std::string_view::npos : end - field[2]);
}

std::optional<std::string_view> where_line_repository_path(std::string_view line, bool windows) {
  if (line.empty() || line.front() == '-') return std::nullopt;
  line = without_line_end(line);
  const std::array<std::size_t, 4> field = first_fields(line);
  if (field[2] == std::string_view::npos) return std::nullopt;
  if (field[3] != std::string_view::npos) {
    if (const std::optional<WhereSpans> spans = spans_of(line, windows)) {
      // The spaces before the client path are the separator's, however many.
      std::string_view repository = line.substr(spans->repository, spans->client - spans->repository);
      while (repository.ends_with(' ')) repository.remove_suffix(1);
      return repository;
    }
  }
  return line.substr(field[0], line.find(' ', field[0]) - field[0]);
}

void resolve_repository_paths(const std::vector<std::string>& repository_paths, std::size_t /*total*/,
                              const ResolutionCallbacks& callbacks) {
  platform::ClientOutput client;
  Status s = client.start(where_command(repository_paths));
  if (!s.ok()) {
    callbacks.failure("cannot run q9: " + s.reason);
    return;
  }
  std::string raw, line;
  // Which repository paths a line of the client's output named as its
  // repository path, with a local directory.
  std::vector<bool> mapped(repository_paths.size(), false);
  while (client.read_line(raw)) {
    // The client writes in the ANSI code page; inside corvane text is
    // UTF-8, in which no byte of a character is a space or a separator.
    platform::client_line_to_utf8(raw, line);
    if (client.line_cut()) {
      callbacks.failure(cut_line_report(line));
      continue;
    }
    const std::optional<std::string_view> field = parse_where_line(line, platform::is_windows);
    if (!field) continue;
    if (const std::size_t nul = field->find('\0'); nul != std::string_view::npos) {
      // The system would take the path as ending at the NUL: another directory.
      callbacks.failure("q9 where named a directory holding a NUL character, not walked: " +
                        std::string(field->substr(0, nul)));
      continue;
    }
    const std::optional<std::string_view> repository = where_line_repository_path(line, platform::is_windows);
    if (repository) {
      // A line whose first field is no repository path cannot be told to
      // any: it counts for every one.
      const std::string reported = comparable(*repository);
      for (std::size_t i = 0; i < repository_paths.size(); ++i)
        if (!mapped[i]) mapped[i] = !reported.starts_with("//") || lies_within(reported, comparable(repository_paths[i]));
    }
    callbacks.directory(*field, repository.value_or(std::string_view()));
  }
  if (!client.read_status().ok())
    callbacks.failure("cannot read the output of q9 where: " + client.read_status().reason);
  platform::ClientExit exit;
  s = client.wait(exit);
  if (!s.ok()) callbacks.failure("cannot wait for q9 where: " + s.reason);
  else if (exit.signal != 0) callbacks.failure("q9 where was ended by signal " + std::to_string(exit.signal));
  else if (exit.exception) callbacks.failure("q9 where was ended by exception " + hex_status(exit.code));
  else if (exit.code != 0) callbacks.failure("q9 where exited with status " + std::to_string(exit.code));
  // What the client said of such a path went to its standard error, which
  // is the user's; the run fails all the same. A client that failed said
  // why itself, and what it printed is no account of its view.
  const bool client_ok = s.ok() && exit.signal == 0 && !exit.exception && exit.code == 0 && client.read_status().ok();
  for (std::size_t i = 0; i < repository_paths.size() && client_ok; ++i)
    if (!mapped[i]) callbacks.failure(repository_paths[i] + ": no local directory in the client view (q9 where reported none)");
}

}  // namespace corvane
