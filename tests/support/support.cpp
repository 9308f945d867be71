#include "support.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "run/run.hpp"

namespace corvane::testing {

ScratchDir::ScratchDir(std::string_view label) {
  std::random_device random;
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
       it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename().string().rfind("MSSCC~", 0) == 0) found.push_back(it->path());
  std::sort(found.begin(), found.end());
  return found;
}

std::string read_stream(std::FILE* f) {
  std::string s;
  std::fflush(f);
  std::rewind(f);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

RunResult run_in_process(const std::vector<std::string>& args, const platform::FileSystem& fs) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  RunResult r;
  if (!out || !err) throw std::runtime_error("tmpfile failed");
  r.status = run(args, Streams{out, err}, fs);
  r.out = read_stream(out);
  r.err = read_stream(err);
  std::fclose(out);
  std::fclose(err);
  return r;
}

bool can_run_unprivileged(std::string& why) {
#ifdef _WIN32
  why = "POSIX users";
  return false;
#else
  if (::geteuid() != 0) {
    why = "not root: cannot start a program as another user";
    return false;
  }
  if (::access("/usr/bin/setpriv", X_OK) != 0) {
    why = "no /usr/bin/setpriv to run as another user";
    return false;
  }
  return true;
#endif
}

std::vector<std::string> unprivileged(const std::vector<std::string>& argv) {
  const std::string id = std::to_string(kUnprivilegedId);
  std::vector<std::string> all = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
  all.insert(all.end(), argv.begin(), argv.end());
  return all;
}

}  // namespace corvane::testing
