// Repository paths: arguments that begin with two slashes, resolved to local
// directories by the version-control client's where command.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/state.hpp"

namespace corvane {

// Walks the tree under every local directory that the client reports for
// `repository_paths`; `total` is the sum of their lengths, each plus one.
void resolve_repository_paths(RunState& st, const std::vector<std::string>& repository_paths,
                              std::size_t total);

}  // namespace corvane
