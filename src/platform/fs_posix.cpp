// File-system operations on POSIX systems. Every entry below a root is
// reached relative to its directory's descriptor (openat, fstatat,
// renameat, linkat, unlinkat), and directories are opened without
// following links.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <random>

#include "platform/fs.hpp"
#include "platform/fs_detail.hpp"

namespace corvane::platform {

namespace {

// The interruption record: the temporary files that replace_file is
// writing, for the signal handler to remove. The only mutable state of the
// process outside what a run owns. A writer claims a free slot, fills it and
// then marks it set; it clears the mark before it closes the file. The
// handler reads a slot only while it is marked.
//
// Other threads go on while the handler runs, so a file could be created
// after the handler has looked at its slot. A writer therefore creates its
// file inside a window that the handler waits for: it counts itself in
// `creating` (with the two signals blocked in its thread, so that the
// handler never waits for the thread it runs on), and creates nothing once
// `interrupting` is set. The handler sets `interrupting` and waits until no
// writer is inside the window; every file that exists then is in the record.
struct InterruptSlot {
  std::atomic<bool> claimed{false};
  volatile std::sig_atomic_t set = 0;
  int dir_fd = -1;
  char name[16] = {};
};
// One temporary file per walking thread at most.
constexpr int interrupt_slots = static_cast<int>(max_jobs);
InterruptSlot interrupt_record[interrupt_slots];
std::atomic<int> creating{0};
std::atomic<bool> interrupting{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

int claim_slot(int dir_fd, const std::string& name) {
  if (name.size() >= sizeof interrupt_record[0].name) return -1;
  for (int i = 0; i < interrupt_slots; ++i) {
    bool expected = false;
    InterruptSlot& s = interrupt_record[i];
    if (!s.claimed.compare_exchange_strong(expected, true)) continue;
    s.dir_fd = dir_fd;
    std::memcpy(s.name, name.c_str(), name.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    s.set = 1;
    return i;
  }
  return -1;
}

void release_slot(int i) {
  if (i < 0) return;
  interrupt_record[i].set = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  interrupt_record[i].claimed.store(false);
}

extern "C" void on_interrupt(int sig) {
  // unlinkat, nanosleep, sigaction and raise are async-signal-safe. The
  // signal stays blocked until the handler returns, and then ends the
  // process.
  interrupting.store(true);
  // A writer inside the window is between two system calls: a few seconds
  // at the very most (the wait is bounded all the same).
  for (int waited = 0; creating.load() != 0 && waited < 5000; ++waited) {
    struct timespec ms {0, 1000000};
    ::nanosleep(&ms, nullptr);
  }
  for (InterruptSlot& s : interrupt_record)
    if (s.set) ::unlinkat(s.dir_fd, s.name, 0);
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

Status injected(const char* op) { return fail(Errc::other, std::string("injected failure of ") + op); }

int fd_of(const Directory& d) { return static_cast<int>(d.native_handle()); }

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

// Names reach the system as C strings: one holding a NUL would name
// another file.
bool holds_nul(std::string_view name) { return name.find('\0') != std::string_view::npos; }

Status nul_in_name() { return fail(Errc::other, "name holds a NUL character"); }

// The status of a directory just opened; on failure it is closed again.
Status stat_opened(int fd, struct stat& st) {
  if (::fstat(fd, &st) == 0) return {};
  const int err = errno;
  ::close(fd);
  return from_errno(err);
}

bool not_writable(int dir_fd, const char* name, const struct stat& st) {
  // root passes every permission check: the mode bits tell read-only, and
  // faccessat whether this user may write the file at all.
  return (st.st_mode & S_IWUSR) == 0 || ::faccessat(dir_fd, name, W_OK, AT_EACCESS) != 0;
}

}  // namespace

void Directory::close() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
  handle_ = -1;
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

unsigned usable_jobs(unsigned wanted) {
  if (wanted <= 1) return 1;
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1;
  if (rl.rlim_cur != rl.rlim_max) {
    struct rlimit raised = rl;
    raised.rlim_cur = rl.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
  }
  // Room for each thread's directories down to a depth of 64, and for the
  // standard streams and the client's pipe.
  const rlim_t budget = rl.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20 : rl.rlim_cur;
  const rlim_t fit = budget > 32 ? (budget - 32) / 64 : 0;
  if (fit < 1) return 1;
  return fit < wanted ? static_cast<unsigned>(fit) : wanted;
}

Status FileSystem::open_root(const std::string& path, Directory& out) {
  out.close();
  out.path_ = path;
  if (inject("open", out)) return injected("open");
  if (holds_nul(path)) return nul_in_name();
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // A file named as the root: not a directory, whatever the system says.
    struct stat st;
    if (err != ENOENT && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return from_errno(ENOTDIR);
    return from_errno(err);
  }
  struct stat st;
  if (Status s = stat_opened(fd, st); !s.ok()) return s;
  out.handle_ = fd;
  out.device_ = static_cast<std::uint64_t>(st.st_dev);
  return {};
}

Status FileSystem::open_subdirectory(const Directory& parent, std::string_view name, Directory& out) {
  out.close();
  out.path_ = parent.path_;
  append_component(out.path_, name);
  if (inject("open", out)) return injected("open");
  if (holds_nul(name)) return nul_in_name();
  const std::string n(name);
  int fd = ::openat(fd_of(parent), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // A link or a file now stands where the directory was listed.
    if (err == ELOOP || err == ENOTDIR) return fail(Errc::skipped, "no longer a directory");
    return from_errno(err);
  }
  struct stat st;
  if (Status s = stat_opened(fd, st); !s.ok()) return s;
  if (static_cast<std::uint64_t>(st.st_dev) != parent.device_) {
    ::close(fd);
    return fail(Errc::skipped, "a mount point");
  }
  out.handle_ = fd;
  out.device_ = parent.device_;
  return {};
}

// glibc declares getdents64 from 2.30 on.
#if defined(__linux__) && defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 30))

// The kernel's listing calls straight into a buffer on the stack: opendir
// would add an allocation of its own for every directory.
Status FileSystem::list_directory(const Directory& dir, Listing& out) {
  out.clear();
  if (inject("list", dir)) return injected("list");
  const int fd = fd_of(dir);
  constexpr std::size_t buffer_size = 32 * 1024;
  alignas(struct dirent64) char buf[buffer_size];
  for (;;) {
    ssize_t n = ::getdents64(fd, buf, buffer_size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return from_errno(errno);
    }
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
      add_entry(out, fd, e->d_name, e->d_type);
      at += e->d_reclen;
    }
  }
  return {};
}

#else

Status FileSystem::list_directory(const Directory& dir, Listing& out) {
  out.clear();
  if (inject("list", dir)) return injected("list");
  // fdopendir takes the descriptor over: it gets a copy of its own.
  int fd = ::openat(fd_of(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return from_errno(errno);
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int err = errno;
    ::close(fd);
    return from_errno(err);
  }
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

Status FileSystem::read_file(const Directory& dir, std::string_view name, std::string& content,
                             FileInfo& info) {
  content.clear();
  if (inject("get attributes", dir, name)) return injected("get attributes");
  if (holds_nul(name)) return nul_in_name();
  const std::string n(name);
  const int dfd = fd_of(dir);
  struct stat st;
  if (::fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return from_errno(errno);
  if (!S_ISREG(st.st_mode)) return fail(Errc::not_regular, "not a regular file");
  if (inject("read", dir, name)) return injected("read");
  // O_NONBLOCK and O_NOFOLLOW: should the file have been swapped for a pipe
  // or a link since the look above, opening it neither blocks nor follows.
  int fd = ::openat(dfd, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return fail(Errc::not_regular, "not a regular file");
    return from_errno(errno);
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno;
    ::close(fd);
    return S_ISREG(st.st_mode) ? from_errno(err) : fail(Errc::not_regular, "not a regular file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_file_size) {
    ::close(fd);
    return fail(Errc::too_large, "larger than 16 MiB; left as it is");
  }
  content.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  for (;;) {
    if (got == content.size()) {
      // The file grew since fstat: it may not grow past the limit.
      if (got > max_file_size) {
        ::close(fd);
        content.clear();
        return fail(Errc::too_large, "larger than 16 MiB; left as it is");
      }
      content.resize(got + 4096);
    }
    ssize_t r = ::read(fd, content.data() + got, content.size() - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      content.clear();
      return from_errno(err);
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  content.resize(got);
  info.read_only = not_writable(dfd, n.c_str(), st);
  ::close(fd);
  info.attributes = static_cast<std::uint32_t>(st.st_mode & 07777);
  info.owner = static_cast<std::uint32_t>(st.st_uid);
  info.group = static_cast<std::uint32_t>(st.st_gid);
  return {};
}

Status FileSystem::remove_file(const Directory& dir, std::string_view name) {
  if (inject("delete", dir, name)) return injected("delete");
  if (holds_nul(name)) return nul_in_name();
  const std::string n(name);
  Status s = detail::check_still_writable(dir, name);
  if (!s.ok()) return s;
  if (::unlinkat(fd_of(dir), n.c_str(), 0) != 0) return from_errno(errno);
  return {};
}

Status FileSystem::remove_stale_temp_file(const Directory& dir, std::string_view name) {
  if (!is_temp_file_name(name)) return {};
  const std::string n(name);
  const int dfd = fd_of(dir);
  // Opened without following a link and without blocking on a FIFO; only a
  // regular file is looked at further.
  int fd = ::openat(dfd, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st;
  bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  // Still the same file under that name: not one that another run has put
  // there since it was opened.
  struct stat now;
  if (stale)
    stale = ::fstatat(dfd, n.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino;
  Status result;
  if (stale) {
    if (inject("remove", dir, name)) result = injected("remove");
    else if (::unlinkat(dfd, n.c_str(), 0) != 0 && errno != ENOENT) result = from_errno(errno);
  }
  ::close(fd);
  return result;
}

namespace detail {

std::uint64_t random_seed() {
  std::random_device rd;
  std::uint64_t seed = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  // Two runs that start in the same instant on the same machine differ in
  // their process id at least.
  return seed ^ (static_cast<std::uint64_t>(::getpid()) << 16);
}

Status create_temp(const Directory& dir, TempFile& t, const FileInfo* existing) {
  const int dfd = fd_of(dir);
  const mode_t mode = existing ? 0600 : 0666;
  // In the record before it exists, inside the window that an
  // interruption waits for (see the record above).
  sigset_t signals, old;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &signals, &old);
  creating.fetch_add(1);
  int fd = -1;
  int err = EINTR;
  if (!interrupting.load()) {
    t.slot = claim_slot(dfd, t.name);
    fd = ::openat(dfd, t.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    err = errno;
  }
  creating.fetch_sub(1);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (fd < 0) {
    release_slot(t.slot);
    t.slot = -1;
    return from_errno(err);
  }
  t.handle = fd;
  // Held while this run lives: a later run takes a file for stale only
  // when it can take this lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return from_errno(errno);
  if (!existing) return {};
  struct stat st;
  if (::fstat(fd, &st) != 0) return from_errno(errno);
  if (st.st_uid != existing->owner || st.st_gid != existing->group) {
    if (::fchown(fd, static_cast<uid_t>(existing->owner), static_cast<gid_t>(existing->group)) != 0)
      return fail(Errc::other, std::string("cannot keep the file's owner and group: ") + std::strerror(errno));
  }
  // After fchown, which clears the set-id bits.
  if (::fchmod(fd, static_cast<mode_t>(existing->attributes)) != 0) return from_errno(errno);
  return {};
}

Status write_temp(TempFile& t, std::string_view data) {
  const int fd = static_cast<int>(t.handle);
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return from_errno(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status flush_temp(TempFile& t) {
  if (::fsync(static_cast<int>(t.handle)) != 0) return from_errno(errno);
  return {};
}

Status check_still_writable(const Directory& dir, std::string_view target) {
  const std::string n(target);
  struct stat st;
  if (::fstatat(fd_of(dir), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};  // a new file, or one that went meanwhile
    return from_errno(errno);
  }
  if (S_ISREG(st.st_mode) && not_writable(fd_of(dir), n.c_str(), st)) return fail(Errc::other, "read-only");
  return {};
}

Status commit_replace(const Directory& dir, TempFile& t, std::string_view target, const FileInfo&,
                      bool& temp_gone) {
  const std::string n(target);
  if (::renameat(fd_of(dir), t.name.c_str(), fd_of(dir), n.c_str()) != 0) return from_errno(errno);
  temp_gone = true;
  return {};
}

Status commit_new(const Directory& dir, TempFile& t, std::string_view target, bool& temp_gone) {
  const std::string n(target);
  const int dfd = fd_of(dir);
  // A hard link puts the new file in place without replacing one that
  // another program created meanwhile; a file system without hard links
  // gets a plain rename.
  if (::linkat(dfd, t.name.c_str(), dfd, n.c_str(), 0) == 0) return {};
  const int err = errno;
  if (err == EEXIST) return fail(Errc::exists, "created by another program meanwhile");
  if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EXDEV) {
    if (::renameat(dfd, t.name.c_str(), dfd, n.c_str()) != 0) return from_errno(errno);
    temp_gone = true;
    return {};
  }
  return from_errno(err);
}

bool remove_temp(const Directory& dir, TempFile& t, std::string& reason) {
  if (::unlinkat(fd_of(dir), t.name.c_str(), 0) != 0 && errno != ENOENT) {
    reason = std::strerror(errno);
    return false;
  }
  return true;
}

void close_temp(TempFile& t) {
  // Out of the record first: once closed, the name may belong to another
  // run's file.
  release_slot(t.slot);
  t.slot = -1;
  if (t.handle != -1) ::close(static_cast<int>(t.handle));
  t.handle = -1;
}

}  // namespace detail

}  // namespace corvane::platform
