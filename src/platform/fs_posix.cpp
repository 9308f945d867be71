// File-system operations on POSIX systems. Every entry below a root is
// reached relative to its directory's descriptor (openat, fstatat,
// renameat, linkat, unlinkat), and directories are opened without
// following links.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/fd_posix.hpp"
#include "platform/fs.hpp"
#include "platform/fs_detail.hpp"

namespace corvane::platform {

namespace {

Status from_errno(int err) {
  Errc code = Errc::other;
  if (err == ENOENT) code = Errc::not_found;
  else if (err == ENOTDIR) code = Errc::not_directory;
  else if (err == EEXIST) code = Errc::exists;
  return fail(code, detail::system_error_text(static_cast<std::uint32_t>(err)));
}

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

// The stamp of a directory whose file system gives no birth time: its file
// handle (type and bytes), where it has one that fits.
void stamp_with_handle(int fd, DirectoryId& id) {
#ifdef __linux__
  constexpr std::size_t room = sizeof id.stamp - sizeof(int);
  struct {
    struct file_handle h;
    unsigned char bytes[room];
  } handle;
  handle.h.handle_bytes = room;
  int mount = 0;
  if (::name_to_handle_at(fd, "", &handle.h, &mount, AT_EMPTY_PATH) != 0 || handle.h.handle_bytes > room) return;
  const int type = handle.h.handle_type;
  std::memcpy(id.stamp.data(), &type, sizeof type);
  std::memcpy(id.stamp.data() + sizeof type, handle.h.f_handle, handle.h.handle_bytes);
  id.stamp_length = static_cast<std::uint8_t>(sizeof type + handle.h.handle_bytes);
  id.proof = DirectoryId::Proof::handle;
#else
  (void)fd;
  (void)id;
#endif
}

// Where a directory just opened lies: its device, inode and stamp and,
// where the system tells it, its mount id (Linux 5.8 on: statx with
// STATX_MNT_ID). The hooks, if any, may change the identity.
Status identify_opened(Hooks* hooks, int fd, const std::string& path, DirectoryId& id, std::uint64_t& mount,
                       bool& mount_known) {
  mount_known = false;
  id = DirectoryId{};
  bool known = false;
#if defined(__linux__) && defined(STATX_MNT_ID)
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_INO | STATX_MNT_ID | STATX_BTIME,
              &sx) == 0) {
    id.device = static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    id.inode = static_cast<std::uint64_t>(sx.stx_ino);
    if ((sx.stx_mask & STATX_MNT_ID) != 0) {
      mount = sx.stx_mnt_id;
      mount_known = true;
    }
    if ((sx.stx_mask & STATX_BTIME) != 0) {
      const std::int64_t seconds = sx.stx_btime.tv_sec;
      const std::uint32_t nanoseconds = sx.stx_btime.tv_nsec;
      std::memcpy(id.stamp.data(), &seconds, sizeof seconds);
      std::memcpy(id.stamp.data() + sizeof seconds, &nanoseconds, sizeof nanoseconds);
      id.stamp_length = sizeof seconds + sizeof nanoseconds;
      id.proof = DirectoryId::Proof::birth;
    }
    known = true;
  } else if (errno != ENOSYS && errno != EINVAL) {
    return from_errno(errno);
  }
#endif
  if (!known) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return from_errno(errno);
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
  }
  if (!id.checkable()) stamp_with_handle(fd, id);
  if (hooks) hooks->identified(path, id);
  return {};
}

// Whether the file was last changed longer than unlocked_temp_age ago.
bool left_long_ago(const struct stat& st) {
  struct timespec now;
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  return static_cast<long long>(now.tv_sec) - static_cast<long long>(st.st_mtime) > unlocked_temp_age;
}

// Takes the exclusive flock of `fd`, waiting while another program holds
// it, at most about two seconds (a program that keeps a file locked must
// not stop the run). 0, or an errno value: EWOULDBLOCK when it is still
// held by another.
int lock_waiting(int fd) {
  for (int waited_ms = 0;; ++waited_ms) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK || waited_ms >= 2000) return err;
    const struct timespec ms = {0, 1000 * 1000};
    ::nanosleep(&ms, nullptr);
  }
}

// Whether `err`, from flock, says that the file system locks no files.
bool locks_not_offered(int err) { return err == ENOLCK || err == EINVAL || err == EOPNOTSUPP || err == ENOSYS; }

// Holds the open file `file`, the entry `name` of `dfd`, against other
// runs' edits: its lock taken, then the name looked at again, and while
// it names another file (another run replaced it while this one waited),
// that one opened and held instead. `held` tells whether a lock was had.
Status hold_file(int dfd, const char* name, detail::Fd& file, bool& held) {
  held = false;
  for (int attempt = 0;; ++attempt) {
    if (const int err = lock_waiting(file.get()); err != 0) {
      if (locks_not_offered(err)) return {};
      if (err == EWOULDBLOCK) return fail(Errc::other, "another program keeps the file locked");
      return from_errno(err);
    }
    struct stat mine, now;
    if (::fstat(file.get(), &mine) != 0) return from_errno(errno);
    if (::fstatat(dfd, name, &now, AT_SYMLINK_NOFOLLOW) != 0) return from_errno(errno);
    if (now.st_dev == mine.st_dev && now.st_ino == mine.st_ino) {
      held = true;
      return {};
    }
    if (attempt == 64) return fail(Errc::other, "replaced by other programs again and again");
    file.reset(::openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.is_open()) {
      if (errno == ELOOP) return fail(Errc::not_regular, "not a regular file");
      return from_errno(errno);
    }
  }
}

// Why a stale temporary file was not removed: where this user may not
// (another user's in a sticky directory, a directory it may not write, a
// read-only file system) it is left, and that is no failure: the file may
// not be corvane's, and no run is failed for it.
Status not_removed(int err) {
  if (err == EPERM || err == EACCES || err == EROFS) return fail(Errc::skipped, "not this user's to remove");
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

Status FileSystem::open_root(const std::string& path, Directory& out) {
  out.close();
  out.path_ = path;
  if (refuse(Op::open, out)) return injected(Op::open);
  if (holds_nul(path)) return nul_in_name();
  detail::Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.is_open()) {
    const int err = errno;
    // A file named as the root: not a directory, whatever the system says.
    struct stat st;
    if (err != ENOENT && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return from_errno(ENOTDIR);
    // A path through a file ("App.sln/x") names nothing, as on Windows.
    if (err == ENOTDIR) return from_errno(ENOENT);
    return from_errno(err);
  }
  if (Status s = identify_opened(hooks_, fd.get(), out.path_, out.id_, out.mount_, out.mount_known_); !s.ok())
    return s;
  out.handle_ = fd.release();
  return {};
}

Status FileSystem::open_subdirectory(const Directory& parent, std::string_view name, Directory& out) {
  if (!start_opening(parent, name, out)) return injected(Op::open);
  if (holds_nul(name)) return nul_in_name();
  const std::string n(name);
  detail::Fd fd(::openat(fd_of(parent), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.is_open()) {
    const int err = errno;
    // A link or a file now stands where the directory was listed.
    if (err == ELOOP || err == ENOTDIR) return fail(Errc::skipped, "no longer a directory");
    return from_errno(err);
  }
  if (Status s = identify_opened(hooks_, fd.get(), out.path_, out.id_, out.mount_, out.mount_known_); !s.ok())
    return s;
  // A mount of its own, of another file system or (told by the mount id
  // alone) a bind mount of the same one.
  const bool other_mount =
      out.mount_known_ && parent.mount_known_ ? out.mount_ != parent.mount_ : out.id_.device != parent.id_.device;
  if (other_mount) return fail(Errc::skipped, "a mount point");
  out.handle_ = fd.release();
  return {};
}

Status FileSystem::open_parent(const Directory& child, const DirectoryId& expected, std::string path, Directory& out) {
  out.close();
  out.path_ = std::move(path);
  if (refuse(Op::open, out)) return injected(Op::open);
  detail::Fd fd(::openat(fd_of(child), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.is_open()) return from_errno(errno);
  if (Status s = identify_opened(hooks_, fd.get(), out.path_, out.id_, out.mount_, out.mount_known_); !s.ok())
    return s;
  if (out.id_.device != expected.device || out.id_.inode != expected.inode)
    return fail(Errc::other, "moved while the walk was below it; its remaining subdirectories are left as they are");
  if (out.id_ != expected)
    return fail(Errc::other, "replaced by another directory while the walk was below it; its remaining "
                             "subdirectories are left as they are");
  out.handle_ = fd.release();
  return {};
}

// glibc declares getdents64 from 2.30 on.
#if defined(__linux__) && defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 30))

// The kernel's listing calls straight into a buffer on the stack: opendir
// would add an allocation of its own for every directory.
Status FileSystem::list_directory(const Directory& dir, Listing& out, ListingPieces* pieces) {
  out.clear();
  if (refuse(Op::list, dir)) return injected(Op::list);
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
    // A buffer's worth (some hundreds of entries) at a time.
    if (pieces && !out.entries.empty()) {
      pieces->take(out);
      out.clear();
    }
  }
  return {};
}

#else

Status FileSystem::list_directory(const Directory& dir, Listing& out, ListingPieces* pieces) {
  out.clear();
  if (refuse(Op::list, dir)) return injected(Op::list);
  // fdopendir takes the descriptor over: it gets a copy of its own.
  detail::Fd own(::openat(fd_of(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own.is_open()) return from_errno(errno);
  const int fd = own.get();
  const std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(fd), ::closedir);
  if (!d) return from_errno(errno);
  own.release();  // closedir closes it
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (!e) break;
    add_entry(out, fd, e->d_name, e->d_type);
    if (pieces && out.entries.size() >= listing_piece_entries) {
      pieces->take(out);
      out.clear();
    }
  }
  const int err = errno;
  if (err != 0) return from_errno(err);
  if (pieces && !out.entries.empty()) {
    pieces->take(out);
    out.clear();
  }
  return {};
}

#endif

void FileHold::release() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Status FileSystem::read_file(const Directory& dir, std::string_view name, std::string& content,
                             FileInfo& info, FileHold* hold) {
  content.clear();
  if (refuse(Op::get_attributes, dir, name)) return injected(Op::get_attributes);
  if (holds_nul(name)) return nul_in_name();
  const std::string n(name);
  const int dfd = fd_of(dir);
  struct stat st;
  if (::fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return from_errno(errno);
  if (!S_ISREG(st.st_mode)) return fail(Errc::not_regular, "not a regular file");
  if (refuse(Op::read, dir, name)) return injected(Op::read);
  // O_NONBLOCK and O_NOFOLLOW: should the file have been swapped for a pipe
  // or a link since the look above, opening it neither blocks nor follows.
  detail::Fd file(::openat(dfd, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.is_open()) {
    if (errno == ELOOP) return fail(Errc::not_regular, "not a regular file");
    return from_errno(errno);
  }
  bool held = false;
  if (hold) {
    hold->release();
    if (Status s = hold_file(dfd, n.c_str(), file, held); !s.ok()) return s;
  }
  const int fd = file.get();
  if (::fstat(fd, &st) != 0) return from_errno(errno);
  if (!S_ISREG(st.st_mode)) return fail(Errc::not_regular, "not a regular file");
  Status r = detail::read_bounded(content, static_cast<std::uint64_t>(st.st_size),
                                  [fd](char* buffer, std::size_t room, std::size_t& got) {
                                    for (;;) {
                                      const ssize_t n = ::read(fd, buffer, room);
                                      if (n >= 0) {
                                        got = static_cast<std::size_t>(n);
                                        return Status{};
                                      }
                                      if (errno != EINTR) return from_errno(errno);
                                    }
                                  });
  if (!r.ok()) return r;
  info.read_only = not_writable(dfd, n.c_str(), st);
  info.attributes = static_cast<std::uint32_t>(st.st_mode & 07777);
  info.owner = static_cast<std::uint32_t>(st.st_uid);
  info.group = static_cast<std::uint32_t>(st.st_gid);
  if (held) hold->handle_ = file.release();
  return {};
}

Status FileSystem::remove_file(const Directory& dir, std::string_view name) {
  if (refuse(Op::delete_file, dir, name)) return injected(Op::delete_file);
  if (holds_nul(name)) return nul_in_name();
  const std::string n(name);
  Status s = detail::check_still_writable(dir, name);
  if (!s.ok()) return s;
  if (::unlinkat(fd_of(dir), n.c_str(), 0) != 0) return from_errno(errno);
  return {};
}

Status FileSystem::check_may_create(const Directory& dir) const {
  if (::faccessat(fd_of(dir), ".", W_OK | X_OK, AT_EACCESS) != 0) return from_errno(errno);
  return {};
}

Status FileSystem::remove_stale_temp_file(const Directory& dir, std::string_view name) {
  // A file of the unlocked form is not held between its creation and its
  // lock: only an old one is stale.
  const bool unlocked_form = is_unlocked_temp_file_name(name);
  if (!is_temp_file_name(name) && !unlocked_form) return {};
  const std::string n(name);
  const int dfd = fd_of(dir);
  // Opened without following a link and without blocking on a FIFO; only a
  // regular file is looked at further.
  const detail::Fd fd(::openat(dfd, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.is_open()) return {};
  struct stat st;
  bool stale = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && (!unlocked_form || left_long_ago(st)) &&
               ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
  // Still the same file under that name: not one that another run has put
  // there since it was opened.
  struct stat now;
  if (stale)
    stale = ::fstatat(dfd, n.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino;
  Status result;
  if (stale) {
    if (refuse(Op::remove, dir, name)) result = injected(Op::remove);
    else if (::unlinkat(dfd, n.c_str(), 0) != 0 && errno != ENOENT) result = not_removed(errno);
  }
  return result;
}

namespace detail {

std::uint64_t random_seed() {
  // The kernel's randomness, asked for directly: std::random_device of the
  // C++ runtime that the release build links in goes through arc4random,
  // which would make glibc 2.36 the oldest C library the program runs on.
  // Where there is none to be had (a kernel without getrandom), the clock.
  std::uint64_t seed = 0;
  if (::getentropy(&seed, sizeof seed) != 0)
    seed = static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
  // Two runs that start in the same instant on the same machine differ in
  // their process id at least.
  return seed ^ (static_cast<std::uint64_t>(::getpid()) << 16);
}

std::string system_error_text(std::uint32_t code) { return std::strerror(static_cast<int>(code)); }

namespace {

// Gives the temporary file the owner and permissions of the file that it
// replaces.
Status keep_owner_and_mode(int fd, const FileInfo& existing) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return from_errno(errno);
  if (st.st_uid != existing.owner || st.st_gid != existing.group) {
    if (::fchown(fd, static_cast<uid_t>(existing.owner), static_cast<gid_t>(existing.group)) != 0)
      return fail(Errc::other, "cannot keep the file's owner and group: " + system_error_text(errno));
  }
  // After fchown, which clears the set-id bits.
  if (::fchmod(fd, static_cast<mode_t>(existing.attributes)) != 0) return from_errno(errno);
  return {};
}


// Gives the open file `fd`, which has no name yet (O_TMPFILE), the name
// `name` in `dfd`, never in place of another file. 0 or an errno value.
int link_unnamed(int fd, int dfd, const char* name) {
#ifdef __linux__
  if (::linkat(fd, "", dfd, name, AT_EMPTY_PATH) == 0) return 0;
  // AT_EMPTY_PATH asks for a privilege (CAP_DAC_READ_SEARCH); the link
  // through /proc does not.
  if (errno != ENOENT && errno != EPERM) return errno;
  char proc[48];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc, dfd, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
#else
  (void)fd;
  (void)dfd;
  (void)name;
  return EOPNOTSUPP;
#endif
}

// Whether `err`, from linkat or renameat2, says that the file system (or
// the kernel) does not do it at all, rather than that it failed this time.
bool not_offered(int err) {
  return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EPERM || err == EXDEV || err == ENOTSUP;
}

// Holds the lock of the directory `dfd` (flock on its descriptor) while it
// lives, when it can be had: the lock that every run takes to put a file in
// place where the file system offers no other way that cannot replace one.
// Another run holds it for a look and a rename: waited for (lock_waiting).
// `held()` tells whether it was had.
class DirectoryLock {
 public:
  explicit DirectoryLock(int dfd) : fd_(dfd), err_(lock_waiting(dfd)) { held_ = err_ == 0; }
  ~DirectoryLock() {
    if (held_) ::flock(fd_, LOCK_UN);
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  bool held() const { return held_; }
  // Why it was not had: EWOULDBLOCK when another program keeps it.
  int error() const { return err_; }

 private:
  int fd_;
  bool held_ = false;
  int err_ = 0;
};

// Renames `from` to `to` in `dfd` without replacing a file that `to` names
// already (EEXIST then), whatever the file system offers: renameat2 with
// RENAME_NOREPLACE; else a hard link, then `from` unlinked; else, where it
// has neither (vfat, exFAT, many network shares without either), a rename
// under the directory's lock after a look that `to` is free. Every run
// that puts a file in place this way takes that lock, so that none can put
// its file there between another's look and its rename. A file system
// that does not lock directories either gets the look and the rename
// alone. 0 or an errno value.
int rename_no_replace(int dfd, const char* from, const char* to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(dfd, from, dfd, to, RENAME_NOREPLACE) == 0) return 0;
  if (!not_offered(errno)) return errno;
#endif
  if (::linkat(dfd, from, dfd, to, 0) == 0) {
    ::unlinkat(dfd, from, 0);
    return 0;
  }
  if (!not_offered(errno)) return errno;
  const DirectoryLock lock(dfd);
  if (!lock.held() && lock.error() == EWOULDBLOCK) return EWOULDBLOCK;
  struct stat st;
  if (::fstatat(dfd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(dfd, from, dfd, to) == 0 ? 0 : errno;
}

// The name under which a file system without O_TMPFILE holds a temporary
// file until it is locked: a fresh name in the unlocked form, which the
// stale-file sweep takes only once it is old (is_unlocked_temp_file_name).
std::string unlocked_name() {
  const std::string name = temp_names().next();
  return std::string(unlocked_temp_file_prefix).append(name, temp_file_prefix.size());
}


// Opens a new file for the temporary in `dfd`: without a name where the
// system can (O_TMPFILE, `unnamed`), else under a fresh name of the
// unlocked form, which it returns in `unlocked` and enters in the
// interruption record. The descriptor, or -1 and why in `why`; with
// `unnamed`, -1 and `why` ok when the system has no unnamed files (the
// other way is then to be taken).
int open_new_file(int dfd, bool unnamed, mode_t mode, TempFile& t, std::string& unlocked, Status& why) {
  if (unnamed) {
#ifdef O_TMPFILE
    const int fd = ::openat(dfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    // Other errors (EOPNOTSUPP, EISDIR, EINVAL) say that this file
    // system or kernel has no unnamed files.
    if (fd < 0 && (errno == EACCES || errno == ENOSPC || errno == EROFS || errno == EDQUOT || errno == EMFILE ||
                   errno == ENFILE || errno == ENOMEM || errno == ENOENT))
      why = from_errno(errno);
    return fd;
#else
    return -1;
#endif
  }
  int err = EEXIST;
  for (int attempt = 0; attempt < 64 && err == EEXIST; ++attempt) {
    unlocked = unlocked_name();
    CreationWindow window;
    if (window.closed()) {
      unlocked.clear();
      why = fail(Errc::interrupted, std::strerror(EINTR));
      return -1;
    }
    t.slot.set(dfd, unlocked);
    const int fd = ::openat(dfd, unlocked.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    err = errno;
    t.slot.clear();
  }
  unlocked.clear();
  why = from_errno(err);
  return -1;
}

// What give_temp_name returns when the interruption began meanwhile.
constexpr int interrupted_naming = -1;

// Gives the held file `t.handle` a name of the temporary form in `dfd`:
// linked where it has none, renamed from `unlocked` where it has that one.
// A name that another run (or a file of any other program) holds is never
// touched: another name is drawn. 0, an errno value or
// interrupted_naming.
int give_temp_name(int dfd, Hooks* hooks, std::string& unlocked, TempFile& t) {
  const int fd = static_cast<int>(t.handle);
  int err = EEXIST;
  for (int attempt = 0; attempt < 64 && err == EEXIST; ++attempt) {
    std::string name = draw_temp_name(hooks);
    // The name comes into being inside the window that an interruption
    // waits for, and is in the record once it ends (interrupt_posix.cpp).
    CreationWindow window;
    if (window.closed()) return interrupted_naming;
    if (unlocked.empty()) {
      t.slot.set(dfd, name);
      err = link_unnamed(fd, dfd, name.c_str());
      if (err != 0) t.slot.clear();
    } else {
      err = rename_no_replace(dfd, unlocked.c_str(), name.c_str());
      if (err == 0) {
        t.slot.set(dfd, name);
        unlocked.clear();
      }
    }
    if (err == 0) t.name = std::move(name);
  }
  return err;
}

}  // namespace

// The lock comes before the name: a run's sweep finds a temporary file
// under its temporary name only once it is held, so it never takes a live
// one for stale. Linux: the file is made without a name (O_TMPFILE),
// locked, given its owner and permissions, and linked to its name. Where
// that cannot be, it is made under a name of the unlocked form,
// which the sweep takes only once it is older than any run keeps a file
// under it, locked, and renamed to its name.
Status create_temp(const Directory& dir, std::string_view target, const FileInfo* existing, Hooks* hooks,
                   TempFile& t) {
  const int dfd = fd_of(dir);
  const mode_t mode = existing ? 0600 : 0666;
  // First without a name; a second time with the unlocked name when an
  // unnamed file cannot be made, or cannot be given a name (no /proc).
  for (bool unnamed : {true, false}) {
    std::string unlocked;  // the name it has until it is locked, when it has one
    Status why;
    const int fd = open_new_file(dfd, unnamed, mode, t, unlocked, why);
    if (fd < 0) {
      if (why.ok()) continue;
      return why;
    }
    t.handle = fd;
    // Drops the unlocked name on a failure before the file has its own.
    auto failed = [&](Status s) {
      if (!unlocked.empty()) {
        t.slot.clear();
        ::unlinkat(dfd, unlocked.c_str(), 0);
      }
      return s;
    };
    // Held while this run lives: a later run takes a file for stale only
    // when it can take this lock.
    if (refused(hooks, Op::lock, entry_path(dir, target))) return failed(injected(Op::lock));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return failed(from_errno(errno));
    if (existing) {
      if (Status s = keep_owner_and_mode(fd, *existing); !s.ok()) return failed(s);
    }
    const int err = give_temp_name(dfd, hooks, unlocked, t);
    if (err == 0) return {};
    if (err == interrupted_naming) return failed(fail(Errc::interrupted, std::strerror(EINTR)));
    if (unnamed && err == ENOENT) {
      // No way to name an unnamed file here: the other way.
      ::close(fd);
      t.handle = -1;
      continue;
    }
    return failed(from_errno(err));
  }
  return from_errno(ENOENT);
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
  if (S_ISREG(st.st_mode) && not_writable(fd_of(dir), n.c_str(), st)) return read_only();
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
  // Never in place of a file that another program created meanwhile, on
  // every file system (see rename_no_replace).
  const int err = rename_no_replace(fd_of(dir), t.name.c_str(), n.c_str());
  if (err == EEXIST) return fail(Errc::exists, "created by another program meanwhile");
  if (err == EWOULDBLOCK) return fail(Errc::other, "another program keeps the directory locked");
  if (err != 0) return from_errno(err);
  t.slot.clear();
  temp_gone = true;
  return {};
}

bool remove_temp(const Directory& dir, TempFile& t, std::string& reason) {
  if (::unlinkat(fd_of(dir), t.name.c_str(), 0) != 0 && errno != ENOENT) {
    reason = system_error_text(errno);
    return false;
  }
  return true;
}

void close_temp(TempFile& t) {
  // Out of the record first: once closed, the name may belong to another
  // run's file.
  t.slot.clear();
  if (t.handle != -1) ::close(static_cast<int>(t.handle));
  t.handle = -1;
}

}  // namespace detail

}  // namespace corvane::platform
