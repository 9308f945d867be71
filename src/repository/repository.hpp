// Repository paths: arguments that begin with two slashes, resolved to local
// directories by the version-control client's where command.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace corvane {

// The client's where command: the program "q9" with the arguments "where"
// and the repository paths in order, each passed as it is. On Windows its
// command line is "q9 where ", then for each path one space and the path
// (quoted when it needs it: platform::windows_command_line), so two spaces
// stand before the first path.
platform::ClientCommand where_command(const std::vector<std::string>& repository_paths);

// The local directory that one line of the client's output names, or nothing
// when the line begins with "-". `line` is the line as read; its line end (a
// line feed, with a carriage return before it if there is one) belongs to no
// field. Fields are runs of characters other than the space (a tab is an
// ordinary character). The client prints a repository path, a client path
// (two slashes and the client workspace's name first) and a local path, and
// each of them may hold spaces. So on a line of more than three fields the
// repository path is taken to begin at the first field that begins with
// "//", the client path at the next field that begins with "//", and the
// local path at the first later space that comes right before the start of
// a local path; it runs to the line end. `windows` chooses the form of that
// start: a drive letter, ":" and "\", or "\\"; otherwise a "/" that is not
// followed by another "/". Where a line holds three fields, or that
// structure is not there, the local directory is the third field (nothing
// when there are fewer). The result points into `line`.
std::optional<std::string_view> parse_where_line(std::string_view line, bool windows);

// The repository path of a where line that names a local directory (see
// parse_where_line): its first field, or on a line of the form whose
// fields may hold spaces, all before the client path. Nothing when
// parse_where_line yields nothing.
std::optional<std::string_view> where_line_repository_path(std::string_view line, bool windows);

// What resolution hands over: each local directory that the client
// reports, untrimmed (its line end taken off), with the repository path of
// its line (empty when the line has none), and each failure as a whole
// message.
struct ResolutionCallbacks {
  std::function<void(std::string_view local_dir, std::string_view repository_path)> directory;
  std::function<void(std::string_view message)> failure;
};

// Runs the client's where command once for all `repository_paths` and hands
// every local directory that it reports to `callbacks.directory`, one line
// at a time, each call finished before the next line is read. The second
// parameter (the sum of the paths' lengths, each plus one) is no longer
// used: the platform sizes the command line itself. A repository path that no line
// names, itself or a path below it, as the repository path of a line with a
// local directory (compared without a trailing "/..." or "/", letters
// folded; a line whose first field does not begin with "//" counts for
// every path) is a failure, told after the client ended; so is a client that cannot be started,
// a line of its output too long to be read whole (which is skipped, and the
// rest read on), a failed read of its output and a non-zero exit status are
// failures; the directories already handed over stand.
void resolve_repository_paths(const std::vector<std::string>& repository_paths, std::size_t /*total*/,
                              const ResolutionCallbacks& callbacks);

}  // namespace corvane
