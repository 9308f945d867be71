// File-system operations on POSIX systems.
#include "platform/fs.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>

namespace corvane::platform {

namespace {

// The interruption record: the temporary file that replace_file is writing,
// for the signal handler to remove. The only mutable state of the process
// outside a RunState. replace_file clears the flag before it changes the
// path and sets it once the path is complete; the handler reads both only
// when the flag is set.
char interrupt_temp_path[PATH_MAX];
volatile std::sig_atomic_t interrupt_temp_set = 0;

void clear_interrupt_record() {
  interrupt_temp_set = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void set_interrupt_record(const std::string& path) {
  clear_interrupt_record();
  // A longer path cannot be created either.
  if (path.size() >= sizeof interrupt_temp_path) return;
  std::memcpy(interrupt_temp_path, path.c_str(), path.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  interrupt_temp_set = 1;
}

// Clears the record when replace_file returns, whichever way.
struct InterruptRecord {
  explicit InterruptRecord(const std::string& path) { set_interrupt_record(path); }
  ~InterruptRecord() { clear_interrupt_record(); }
  InterruptRecord(const InterruptRecord&) = delete;
  InterruptRecord& operator=(const InterruptRecord&) = delete;
};

extern "C" void on_interrupt(int sig) {
  // unlink, sigaction and raise are async-signal-safe. The signal stays
  // blocked until the handler returns, and then ends the process.
  if (interrupt_temp_set) ::unlink(interrupt_temp_path);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

Status from_errno(int err) {
  Errc code = Errc::other;
  if (err == ENOENT) code = Errc::not_found;
  else if (err == ENOTDIR) code = Errc::not_directory;
  else if (err == EEXIST) code = Errc::exists;
  return fail(code, std::strerror(err));
}

Status injected(const char* op) {
  return fail(Errc::other, std::string("injected failure of ") + op);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The listing reports the type of most entries; only where it cannot does
// the entry need a look of its own.
EntryKind kind_of(int dir_fd, const char* name, unsigned char type) {
  switch (type) {
    case DT_DIR: return EntryKind::directory;
    case DT_LNK: return EntryKind::link;
    case DT_UNKNOWN: break;
    default: return EntryKind::file;
  }
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::file;
  if (S_ISDIR(st.st_mode)) return EntryKind::directory;
  if (S_ISLNK(st.st_mode)) return EntryKind::link;
  return EntryKind::file;
}

void add_entry(Listing& out, int dir_fd, const char* n, unsigned char type) {
  if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) return;
  std::size_t len = std::strlen(n);
  out.entries.push_back(DirEntry{static_cast<std::uint32_t>(out.names.size()),
                                 static_cast<std::uint32_t>(len), kind_of(dir_fd, n, type), false});
  out.names.append(n, len);
}

}  // namespace

std::string temp_file_name() {
  // "MSSCC~" and six base-36 digits of the process id: twelve characters,
  // like "MSSCCPRJ.SCC", and without a dot, so no project pattern matches.
  static constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned long pid = static_cast<unsigned long>(::getpid());
  std::string name = "MSSCC~000000";
  for (std::size_t i = name.size(); i > 6; --i) {
    name[i - 1] = digits[pid % 36];
    pid /= 36;
  }
  return name;
}

void install_interrupt_cleanup() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    // A signal that the caller chose to ignore (nohup, a background job)
    // stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

// glibc declares getdents64 from 2.30 on.
#if defined(__linux__) && defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 30))

// One open and the kernel's listing calls straight into a buffer on the
// stack (the walk lists one directory at a time): opendir would add a stat
// of the directory and an allocation of its own for every directory.
Status FileSystem::list_directory(const std::string& dir, Listing& out) {
  out.clear();
  if (inject("list", dir)) return injected("list");
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return from_errno(errno);
  constexpr std::size_t buffer_size = 32 * 1024;
  alignas(struct dirent64) char buf[buffer_size];
  int err = 0;
  for (;;) {
    ssize_t n = ::getdents64(fd, buf, buffer_size);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
      add_entry(out, fd, e->d_name, e->d_type);
      at += e->d_reclen;
    }
  }
  ::close(fd);
  if (err != 0) return from_errno(err);
  return {};
}

#else

Status FileSystem::list_directory(const std::string& dir, Listing& out) {
  out.clear();
  if (inject("list", dir)) return injected("list");
  DIR* d = ::opendir(dir.c_str());
  if (!d) return from_errno(errno);
  int fd = ::dirfd(d);
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) break;
    add_entry(out, fd, e->d_name, e->d_type);
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return from_errno(err);
  return {};
}

#endif

Status FileSystem::read_file(const std::string& path, std::string& content, FileInfo& info) {
  content.clear();
  if (inject("get attributes", path)) return injected("get attributes");
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return from_errno(errno);
  if (!S_ISREG(st.st_mode)) return fail(Errc::not_regular, "not a regular file");
  if (inject("read", path)) return injected("read");
  // O_NONBLOCK and O_NOFOLLOW: should the file have been swapped for a pipe
  // or a link since the look above, opening it neither blocks nor follows.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return fail(Errc::not_regular, "not a regular file");
    return from_errno(errno);
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno;
    ::close(fd);
    return S_ISREG(st.st_mode) ? from_errno(err) : fail(Errc::not_regular, "not a regular file");
  }
  content.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  for (;;) {
    if (got == content.size()) content.resize(got + 4096);
    ssize_t n = ::read(fd, content.data() + got, content.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      content.clear();
      return from_errno(err);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  content.resize(got);
  ::close(fd);
  info.read_only = (st.st_mode & S_IWUSR) == 0;
  info.attributes = static_cast<std::uint32_t>(st.st_mode & 07777);
  info.owner = static_cast<std::uint32_t>(st.st_uid);
  info.group = static_cast<std::uint32_t>(st.st_gid);
  return {};
}

Status FileSystem::replace_file(const std::string& dir, const std::string& path,
                                std::string_view content, const FileInfo* existing) {
  temp_path_.assign(dir);
  temp_path_ += path_separator;
  temp_path_ += temp_file_name();
  const char* tmp = temp_path_.c_str();

  if (inject("create", path)) return injected("create");
  const InterruptRecord interrupt_record(temp_path_);
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const mode_t mode = existing ? 0600 : 0666;
  int fd = ::open(tmp, flags, mode);
  if (fd < 0 && errno == EEXIST) {
    // Left by an earlier process that had this one's id: nobody else writes
    // under this name.
    ::unlink(tmp);
    fd = ::open(tmp, flags, mode);
  }
  if (fd < 0) return from_errno(errno);

  Status result;
  auto fail_here = [&](Status s) {
    if (fd >= 0) ::close(fd);
    fd = -1;
    result = std::move(s);
  };
  if (existing) {
    if (::fchmod(fd, static_cast<mode_t>(existing->attributes)) != 0) fail_here(from_errno(errno));
    else if (::geteuid() == 0 &&
             (existing->owner != ::geteuid() || existing->group != ::getegid()))
      (void)::fchown(fd, static_cast<uid_t>(existing->owner), static_cast<gid_t>(existing->group));
  }
  if (result.ok()) {
    if (inject("write", path)) fail_here(injected("write"));
    else if (!write_all(fd, content)) fail_here(from_errno(errno));
  }
  if (result.ok()) {
    if (inject("flush", path)) fail_here(injected("flush"));
    else if (::fsync(fd) != 0) fail_here(from_errno(errno));
  }
  if (result.ok()) {
    int rc = ::close(fd);
    fd = -1;
    if (rc != 0) result = from_errno(errno);
  }

  bool temp_gone = false;
  if (result.ok()) {
    if (inject("rename", path)) {
      result = injected("rename");
    } else if (existing) {
      if (::rename(tmp, path.c_str()) != 0) result = from_errno(errno);
      else temp_gone = true;
    } else if (::link(tmp, path.c_str()) != 0) {
      // A hard link puts the new file in place without replacing one that
      // another program created meanwhile; a file system without hard links
      // gets a plain rename.
      int err = errno;
      if (err == EEXIST) {
        result = fail(Errc::exists, "created by another program meanwhile");
      } else if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EXDEV) {
        if (::rename(tmp, path.c_str()) != 0) result = from_errno(errno);
        else temp_gone = true;
      } else {
        result = from_errno(err);
      }
    }
  }
  if (!temp_gone) {
    if (inject("remove", temp_path_)) {
      result.leftover = temp_path_;
      result.leftover_reason = "injected failure of remove";
    } else if (::unlink(tmp) != 0 && errno != ENOENT) {
      result.leftover = temp_path_;
      result.leftover_reason = std::strerror(errno);
    }
  }
  return result;
}

Status FileSystem::remove_stale_temp_file(const std::string& dir, std::string_view name) {
  const std::optional<std::uint64_t> owner = temp_file_owner(name);
  // Process ids are positive and fit a pid_t; kill() with 0 or a negative
  // id would ask about process groups instead.
  if (!owner || *owner == 0 || *owner > static_cast<std::uint64_t>(INT_MAX)) return {};
  const pid_t pid = static_cast<pid_t>(*owner);
  if (pid == ::getpid()) return {};
  if (::kill(pid, 0) == 0 || errno != ESRCH) return {};
  std::string path = dir;
  append_component(path, name);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Status{} : from_errno(errno);
  if (!S_ISREG(st.st_mode)) return {};
  if (inject("remove", path)) return injected("remove");
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return from_errno(errno);
  return {};
}

}  // namespace corvane::platform
