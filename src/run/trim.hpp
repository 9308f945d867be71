#pragma once

#include <string>

namespace corvane {

// Shortens a directory path in place: one trailing CR LF, then either a
// trailing separator followed by "..." or a single trailing separator.
// Never empties the path. Returns the path.
std::string& trim_dir_path(std::string& path, char separator);

}  // namespace corvane
