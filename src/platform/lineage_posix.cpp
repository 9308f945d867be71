// A root's lineage on POSIX: its descriptor, then ".." from each level,
// up to the directory that is its own parent.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd_posix.hpp"
#include "platform/lineage.hpp"

namespace corvane::platform {

namespace {

bool key_of(int fd, DirectoryKey& key) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  key.volume = static_cast<std::uint64_t>(st.st_dev);
  key.file = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

}  // namespace

bool directory_lineage(const std::string& path, std::vector<DirectoryKey>& out,
                       const std::function<bool(const DirectoryKey&)>& known) {
  detail::Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.is_open()) return false;
  DirectoryKey key;
  if (!key_of(dir.get(), key)) return false;
  for (;;) {
    out.push_back(key);
    if (known(key)) return true;
    detail::Fd parent(::openat(dir.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DirectoryKey up;
    if (!parent.is_open() || !key_of(parent.get(), up)) return false;
    if (up == key) return true;  // the root of the file system
    dir = std::move(parent);
    key = up;
  }
}

bool directory_key(const Directory& dir, DirectoryKey& key) {
  return dir.is_open() && key_of(static_cast<int>(dir.native_handle()), key);
}

}  // namespace corvane::platform
