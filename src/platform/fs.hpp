// File-system operations at the level of the tasks that corvane performs:
// open a directory and list it, read a file whole, replace or remove a file
// atomically. Everything below a root is reached through the open directory
// that holds it, never by a path from the root again, so a directory that is
// swapped for a link while the walk works leads nowhere else.
// One implementation per operating system, chosen by the build.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/binding_format.hpp"
#include "platform/hooks.hpp"
#include "platform/status.hpp"

namespace corvane::platform {

// The separator of a path's components, and whether the system takes two
// names that differ only in letter case for the same entry (Windows), so
// that a directory's binding file may be spelled in any case.
#ifdef _WIN32
inline constexpr char path_separator = '\\';
inline constexpr bool names_ignore_case = true;
#else
inline constexpr char path_separator = '/';
inline constexpr bool names_ignore_case = false;
#endif

// Appends one component to a path: the separator, then `name`. A path that
// already ends in the separator (a root such as "/" or "\\") gets none, so
// that "\\" never turns into the start of a network path.
inline void append_component(std::string& path, std::string_view name) {
  if (path.empty() || path.back() != path_separator) path += path_separator;
  path.append(name);
}

enum class EntryKind : std::uint8_t {
  file,       // anything that is neither a directory nor a link to one
  directory,  // a directory, not reached through a link
  link,       // a symbolic link, junction or mount point (never followed)
};

struct DirEntry {
  std::uint32_t offset;  // of the name in the listing's names
  std::uint32_t length;
  EntryKind kind;
  // The name cannot be spelled in the narrow character set that corvane
  // works in; `name` holds a stand-in that must not be used as a path.
  bool unrepresentable;
};

// Makes room in `v` for one more element, so that a push_back after it
// cannot throw: the capacity doubles when it is full (reserving one more
// each time would copy the whole vector at every element).
template <typename Vector>
void reserve_one_more(Vector& v) {
  if (v.size() == v.capacity()) v.reserve(v.capacity() < 16 ? 16 : 2 * v.capacity());
}

// Names packed one after another in one string, with an entry for each
// that tells where its name lies (`offset`, `length`) and what else is
// kept of it: a listing, or what is kept of one, costs two allocations
// however many names it holds, and none once it has grown to size.
template <typename E>
struct NameList {
  using Entry = E;
  std::string names;
  std::vector<Entry> entries;

  std::string_view name(const Entry& e) const { return std::string_view(names).substr(e.offset, e.length); }
  std::size_t size() const { return entries.size(); }
  void clear() {
    names.clear();
    entries.clear();
  }
  // Appends `name` with `e`, whose offset and length are set here. What
  // throws (std::bad_alloc) leaves the entries as they were.
  void add(std::string_view name, Entry e) {
    reserve_one_more(entries);
    e.offset = static_cast<std::uint32_t>(names.size());
    e.length = static_cast<std::uint32_t>(name.size());
    names.append(name);
    entries.push_back(e);
  }
};

// The entries of one directory, "." and ".." left out, in the platform's
// order. Reused from one listing to the next, so that a walk allocates
// nothing once its listings have grown to size.
using Listing = NameList<DirEntry>;

// Told the pieces of a listing, in listing order, as they are read.
class ListingPieces {
 public:
  virtual ~ListingPieces() = default;
  virtual void take(const Listing& piece) = 0;
};

// Entries of a listing handed on together when it is read in pieces.
inline constexpr std::size_t listing_piece_entries = 1024;

// What a binding file's replacement must carry over from the file it
// replaces.
struct FileInfo {
  // The file may not be changed: its read-only attribute or permission bits
  // say so, or (POSIX) the effective user may not write it.
  bool read_only = false;
  std::uint32_t attributes = 0;  // permission bits (POSIX) or attributes (Windows)
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint64_t created = 0;  // Windows: its creation time (a FILETIME)
};

// Which directory an open directory is, recorded when it is opened, so that
// a directory opened again through ".." can be checked to be the same one.
// Device and inode alone do not tell it: a file system hands a removed
// directory's inode to the next one made. What does is its `stamp`: the
// birth time (Linux: statx's STATX_BTIME) where the file system gives one,
// else its file handle (Linux: name_to_handle_at, which carries the
// inode's generation). A directory with neither cannot be checked.
struct DirectoryId {
  enum class Proof : std::uint8_t { none, birth, handle };
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  Proof proof = Proof::none;
  std::uint8_t stamp_length = 0;
  std::array<std::uint8_t, 38> stamp{};

  bool checkable() const { return proof != Proof::none; }
  bool operator==(const DirectoryId&) const = default;
};

class FileSystem;

// A binding file held against the edits of other runs from its read until
// its replacement is in place (every run that edits an existing binding
// file takes it), so that no run replaces a file with an edit of an older
// one. POSIX: flock on the file read. Windows: a named mutex of the
// file's directory, keyed by the directory's volume serial number and file
// index, since a rename over a file that a handle holds open (or locks) is
// refused there; a mutex is owned by the thread that took it, so a hold
// is released on that thread (it is never handed to another). Move-only;
// released when destroyed.
class FileHold {
 public:
  FileHold() = default;
  ~FileHold() { release(); }
  FileHold(FileHold&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  FileHold& operator=(FileHold&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = other.handle_;
      other.handle_ = -1;
    }
    return *this;
  }
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;

  // Whether a file is held: none where the system locks no files.
  bool held() const { return handle_ != -1; }
  void release();

 private:
  friend class FileSystem;
  std::intptr_t handle_ = -1;  // a descriptor (POSIX) or a HANDLE
};

// An open directory: a descriptor (POSIX) or a handle (Windows) through
// which its entries are opened, by their names alone, so that a directory
// renamed or replaced above it changes nothing of what is reached through
// it. Move-only; closed when destroyed.
class Directory {
 public:
  Directory() = default;
  ~Directory() { close(); }
  Directory(Directory&& other) noexcept { take(other); }
  Directory& operator=(Directory&& other) noexcept {
    if (this != &other) {
      close();
      take(other);
    }
    return *this;
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  bool is_open() const { return handle_ != -1; }
  void close();
  std::intptr_t native_handle() const { return handle_; }

  // The path as the walk composed it: what messages show.
  const std::string& path() const { return path_; }

  // Which directory it is, recorded when it was opened and kept when it is
  // closed (POSIX: device, inode and stamp; Windows: nothing).
  const DirectoryId& id() const { return id_; }

 private:
  friend class FileSystem;
  void take(Directory& other) {
    handle_ = other.handle_;
    id_ = other.id_;
    mount_ = other.mount_;
    mount_known_ = other.mount_known_;
    // Swapped, not moved: the path's old buffer leaves with `other` (a
    // string moved from a short one would keep its capacity), so that a
    // directory closed by assigning an empty one holds no memory.
    path_.swap(other.path_);
    other.path_.clear();
    other.handle_ = -1;
  }

  std::intptr_t handle_ = -1;  // a descriptor (POSIX) or a HANDLE
  DirectoryId id_;             // (POSIX)
  std::uint64_t mount_ = 0;    // the mount it lies on (Linux: statx's mount id)
  bool mount_known_ = false;   // whether the system told mount_
  std::string path_;
};

class FileSystem {
 public:
  // `hooks` (tests and the benchmark only) are told before every operation.
  explicit FileSystem(Hooks* hooks = nullptr) : hooks_(hooks) {}

  Hooks* hooks() const { return hooks_; }

  // Opens the directory `path`, following a link: a root may be one.
  // not_found and not_directory tell a missing or wrong root apart from a
  // directory that cannot be opened.
  Status open_root(const std::string& path, Directory& out);

  // Opens the entry `name` of `parent` as a directory without following a
  // link. skipped when it is no longer a directory (swapped for a link or a
  // file since it was listed; Windows: also a handle whose path is not the
  // entry's, which a link of Wine's host gives), or when it is a mount point
  // (POSIX: another mount than its parent's, by mount id where the system
  // tells it (a bind mount of the same file system too), else by device;
  // Windows: a link-like reparse point): such a directory is not entered,
  // and that is no failure.
  Status open_subdirectory(const Directory& parent, std::string_view name, Directory& out);

  // Opens the parent ("..") of `child`, an open directory, into `out`
  // (which is given `path` for messages), only when it is the directory
  // `expected`, recorded when it was open before (device, inode and, where
  // the file system gives one, the stamp): a directory moved elsewhere
  // meanwhile, or replaced by one that took its inode, leads nowhere
  // outside the tree. POSIX; Windows has no directory budget to be past
  // (directories_have_budget), the walk never needs it there, and this
  // fails.
  Status open_parent(const Directory& child, const DirectoryId& expected, std::string path, Directory& out);

  // Lists `dir` into `out`. With `pieces`, a piece at a time: each time
  // `out` holds about a thousand entries, and at the end, it is handed to
  // pieces->take and emptied, so that a directory of any size is listed
  // in the memory of a small one. What take throws goes through.
  Status list_directory(const Directory& dir, Listing& out, ListingPieces* pieces = nullptr);

  // Reads the regular file `name` of `dir` whole into `content`. not_found
  // when it does not exist; not_regular when it is a directory, link,
  // device, pipe or socket, which is never opened; too_large above
  // max_file_size. With `hold`, the file is held (see FileHold) before it
  // is read, and the file read is the one that the name names once it is
  // held: one that another run replaced meanwhile is read afresh, one
  // that it removed is not_found. Where the system cannot lock the file,
  // it is read without a hold (hold->held() false).
  Status read_file(const Directory& dir, std::string_view name, std::string& content, FileInfo& info,
                   FileHold* hold = nullptr);

  // Puts `content` in the file `name` of `dir` so that the name always
  // holds either its old content or the complete new one: a temporary file
  // beside it is written, flushed and renamed over it. With `existing` the
  // file is replaced and keeps its permissions (and, POSIX, its owner:
  // when that cannot be kept, nothing is replaced); without, a new file is
  // created and nothing that appeared meanwhile is overwritten. A file that
  // became read-only since it was read is not replaced.
  Status replace_file(const Directory& dir, std::string_view name, std::string_view content,
                      const FileInfo* existing);

  // Removes the file `name` of `dir`; a file that is read-only now is left
  // as it is.
  Status remove_file(const Directory& dir, std::string_view name);

  // Whether the user may make a file in `dir`, as every replace_file there
  // must (a new file, or the temporary one that replaces an old file): the
  // system's own failure when an access check says not (POSIX: write and
  // search for the effective ids, faccessat; Windows: the directory opened
  // for adding a file). What it does not check may still fail the write.
  Status check_may_create(const Directory& dir) const;

  // Removes the entry `name` of `dir` when it is a temporary file that
  // replace_file of a corvane run left behind when it was killed: the name
  // has the temporary form (binding_format.hpp; POSIX: or the unlocked form, and the file is
  // older than unlocked_temp_age), the entry is a regular file, and no
  // writer holds it (POSIX: its lock can be taken; Windows: it can be
  // deleted, which a live writer's handle forbids). Anything else is left
  // alone.
  // Fails only when a stale file is there and cannot be removed for another
  // reason than that this user may not remove it (another user's file in a
  // sticky directory, a directory it may not write, a read-only file
  // system): such a file is left, skipped, since it may not be corvane's.
  Status remove_stale_temp_file(const Directory& dir, std::string_view name);

 private:
  // What every opening of a subdirectory begins with: `out` closed and
  // given its path for messages (the parent's, and `name`); false when the
  // hooks fail the opening.
  bool start_opening(const Directory& parent, std::string_view name, Directory& out) const;

  // Whether the hooks fail `op` on the entry `name` of `dir` (or on `dir`
  // itself when `name` is empty).
  bool refuse(Op op, const Directory& dir, std::string_view name = {}) const;

  Hooks* hooks_;
};

// A fresh temporary name of the temporary form (is_temp_file_name), from
// the process's one generator (see TempNames in fs_detail.hpp).
std::string random_temp_file_name();

// `dir`'s path as the walk composed it, and `name` appended: what messages
// and hooks are given.
std::string entry_path(const Directory& dir, std::string_view name);

}  // namespace corvane::platform
