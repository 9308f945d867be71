/*
 * Edits path strings in place, cutting the line end and trailing separator forms before a walk and
 * giving a bare drive its root.
 */
#include "run/trim.hpp"
#include "platform/ascii.hpp"

namespace corvane {

std::string& trim_dir_path(std::string& path, char separator) {
  std::size_t n = path.size();
  if (n > 2 && path[n - 2] == '\r' && path[n - 1] == '\n') path.resize(n -= 2);
  // The size bounds leave "\..." alone and a lone separator whole.
  if (n > 4 && path[n - 4] == separator && path.compare(n - 3, 3, "...") == 0) {
    path.resize(n - 4);
  } else if (n > 1 && path[n - 1] == separator) {
    path.resize(n - 1);
  }
  return path;
}

std::string& walk_root_of(std::string& path, char separator) {
  const bool letter = path.size() == 2 && platform::is_ascii_letter(path[0]);
  if (separator == '\\' && letter && path[1] == ':') path += '\\';
  return path;
}

}  // namespace corvane
