// The binding file's format, each part spelled here once: its name, the
// header of a new file, the keys and the value that corvane writes, the
// size it may have, and the names of the temporary files that a
// replacement writes beside it. The platform layer needs the last two
// (it reads files whole and makes and sweeps the temporary files), the
// binder the rest, the command line the value's form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::platform {

// The file that Visual Studio reads a directory's bindings from.
inline constexpr std::string_view binding_file_name = "MSSCCPRJ.SCC";

// The line that opens a binding file, a key and its value outside any
// section: a new file is made of it and an empty line, and a file left
// with nothing else holds no binding.
inline constexpr std::string_view header_key = "SCC";
inline constexpr std::string_view header_value = "This is a source code control file";
inline constexpr std::string_view binding_file_header = "SCC = This is a source code control file\r\n\r\n";
static_assert(binding_file_header.substr(0, header_key.size()) == header_key &&
                  binding_file_header.substr(header_key.size(), 3) == " = " &&
                  binding_file_header.substr(header_key.size() + 3, header_value.size()) == header_value &&
                  binding_file_header.substr(header_key.size() + 3 + header_value.size()) == "\r\n\r\n",
              "the header is its key and value, and an empty line");

// The keys of a project file's section, and the project name written.
inline constexpr std::string_view aux_path_key = "SCC_Aux_Path";
inline constexpr std::string_view project_name_key = "SCC_Project_Name";
inline constexpr std::string_view project_name = "Tandrell Project";

// This provider's SCC_Aux_Path values begin with this prefix (inside the
// quotes), and hold the server's port, the user and the client, in that
// order, each two apart by `aux_path_separator`.
inline constexpr std::string_view aux_path_prefix = "Q9SCC#";
inline constexpr std::string_view aux_path_separator = "##";

// The SCC_Aux_Path value of a connection, quotes included:
// "Q9SCC#port##user##client".
inline std::string aux_path_value(std::string_view port, std::string_view user, std::string_view client) {
  std::string v;
  v.reserve(2 + aux_path_prefix.size() + port.size() + user.size() + client.size() + 2 * aux_path_separator.size());
  v += '"';
  v.append(aux_path_prefix).append(port).append(aux_path_separator).append(user).append(aux_path_separator);
  v.append(client);
  v += '"';
  return v;
}

// Binding files larger than this are refused: real ones hold a few hundred
// bytes, and reading a huge one whole would exhaust memory.
inline constexpr std::uint64_t max_file_size = 16u << 20;
// A file past max_file_size, in the words that messages give it.
inline constexpr std::string_view past_max_file_size = "larger than 16 MiB";

// The temporary files of a replacement: a prefix and six characters 0-9 or
// A-Z. No longer than the binding file's own name, and without a dot, so
// that no project pattern matches one. "MSSCC~" is the form that a file
// carries once it is held against other runs; "MSSCC-" the form that a
// POSIX file system without unnamed files gives it from its creation
// until it is locked, which the sweep takes only once it is old.
inline constexpr std::string_view temp_file_prefix = "MSSCC~";
inline constexpr std::string_view unlocked_temp_file_prefix = "MSSCC-";
inline constexpr std::size_t temp_name_random_length = 6;
inline constexpr std::string_view temp_name_characters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
static_assert(temp_file_prefix.size() == unlocked_temp_file_prefix.size());
static_assert(temp_file_prefix.size() + temp_name_random_length <= binding_file_name.size());

// Whether `name` is `prefix` followed by temp_name_random_length of
// temp_name_characters.
constexpr bool has_temp_form(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + temp_name_random_length || name.substr(0, prefix.size()) != prefix)
    return false;
  for (char c : name.substr(prefix.size()))
    if (temp_name_characters.find(c) == std::string_view::npos) return false;
  return true;
}

// Whether `name` has the form of replace_file's temporary files.
constexpr bool is_temp_file_name(std::string_view name) { return has_temp_form(name, temp_file_prefix); }

// Whether `name` has the unlocked form. Such a file is not held for a
// moment, so only one older than unlocked_temp_age is taken for stale.
constexpr bool is_unlocked_temp_file_name(std::string_view name) {
  return has_temp_form(name, unlocked_temp_file_prefix);
}

// How long, in seconds, a file of the unlocked form must have been left
// unchanged before a run takes it for stale: far longer than a run keeps
// one under that name (two system calls), with room for the clocks of a
// file server and its client to differ.
inline constexpr long long unlocked_temp_age = 15 * 60;

}  // namespace corvane::platform
