/*
 * Builds the text that tests compare corvane's output with, and manages the scratch files those
 * tests run on. Section text, CR LF line ends included, comes from section(), which
 * new_binding_file() repeats under the fixed header. The directory walks take error codes rather
 * than throw: a step that fails makes the iterator the end iterator, so the walk stops there
 * quietly. Files are read and written in binary, so line ends are not translated.
 */
#include "support.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace corvane::testing {

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Lines lines_of(std::string_view text, bool crlf) {
  Lines lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Only a CR right before an LF is dropped: with crlf, "a\r\nb\r" gives "a" and "b\r".
    if (crlf && end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    // A text that ends in LF is empty after this, so "a\n" gives one line, not two.
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string join(const Lines& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

std::string printable(std::string s) {
  // Without the cast, bytes from 0x80 up are negative where char is signed, and UTF-8 letters
  // would become "?".
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return s;
}

std::string aux_value(std::string_view port, std::string_view user, std::string_view client) {
  std::string s;
  s.append("\"Q9SCC#").append(port).append("##").append(user).append("##").append(client).append("\"");
  return s;
}

std::string section(std::string_view name, std::string_view aux, std::string_view project) {
  std::string s;
  s.append("[").append(name).append("]\r\nSCC_Aux_Path=").append(aux);
  s.append("\r\nSCC_Project_Name=").append(project).append("\r\n");
  return s;
}

std::string new_binding_file(const Lines& names, std::string_view aux) {
  std::string s(kBindingHeader);
  for (const std::string& n : names) s += section(n, aux);
  return s;
}

Lines created(std::string_view rel, const Lines& names) {
  const std::string dir = rel.empty() ? "." : "./" + std::string(rel);
  Lines lines = {"Creating new binding file: " + dir + "/MSSCCPRJ.SCC"};
  for (const std::string& n : names) lines.push_back("Writing binding for: " + dir + "/" + n);
  return lines;
}

void age(const fs::path& root) {
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A link's own time cannot be set through the standard library, and
    // its target's is not this tree's to change.
    if (!it->is_symlink(ec)) fs::last_write_time(it->path(), past, ec);
  }
  // The iterator visits what is below root, not root itself.
  fs::last_write_time(root, past, ec);
}

Lines name_order(Lines names) {
  auto folded = [](std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
  };
  // Folding to upper case matters for "_" (0x5F), which lies between "A" (0x41) and "a" (0x61):
  // "aab" sorts before "a_b". Names that fold alike go by their bytes, "A.sln" before "a.sln".
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return std::pair(folded(a), a) < std::pair(folded(b), b);
  });
  return names;
}

ScratchDir::ScratchDir(std::string_view label) {
  std::random_device random;
  // A name already taken and a failed creation both lead to a new number, so the object never
  // adopts, and later deletes, a directory it did not make.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() / ("corvane-" + std::string(label) + "-" + std::to_string(random()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {  // false when it was there already
      path_ = fs::canonical(p);
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch directory for " + std::string(label));
}

ScratchDir::~ScratchDir() {
  if (keep_ || path_.empty()) return;
  // Error codes keep file system errors from leaving the destructor. A directory is visited before
  // the walk enters it, so rights added at the visit let the next step go down into it.
  std::error_code ec;
  // Tests take permissions away; give them back so that everything goes.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& p) { return read_file_if_there(p).value_or(std::string()); }

std::optional<std::string> read_file_if_there(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  // An empty file sets the failbit of s, but str() still returns an empty string, not nullopt.
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, std::string_view bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::vector<fs::path> temp_files_below(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n.rfind("MSSCC~", 0) == 0 || n.rfind("MSSCC-", 0) == 0) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string read_stream(std::FILE* f) {
  std::string s;
  std::fflush(f);
  // A stream needs a flush or a reposition between writing and reading. f must be seekable and
  // open for reading; it is left at its end.
  std::rewind(f);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// Sets why only when the answer is false.
bool can_run_unprivileged(std::string& why) {
#ifdef _WIN32
  why = "POSIX users";
  return false;
#else
  if (::geteuid() != 0) {
    why = "not root: cannot start a program as another user";
    return false;
  }
  return true;
#endif
}

}  // namespace corvane::testing
