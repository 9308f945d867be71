#pragma once

#include <string>

namespace corvane {

// Shortens a directory path in place: one trailing CR LF, then either a
// trailing separator followed by "..." or a single trailing separator.
// Never empties the path. Returns the path.
std::string& trim_dir_path(std::string& path, char separator);

// The directory that a walk starts from, for a path that trim_dir_path has
// shortened: with '\\' as the separator, a bare drive (an ASCII letter and a
// colon, nothing more), which on Windows names the current directory of
// that drive, becomes the drive's root ("C:" becomes "C:\"). Any other path,
// and every path with another separator, stays. Returns the path.
std::string& walk_root_of(std::string& path, char separator);

}  // namespace corvane
