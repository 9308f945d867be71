// File-system operations on Windows (kernel32, Windows 7 and later).
//
// Paths and names are UTF-8 inside corvane; each call converts them to
// UTF-16 and uses the wide functions, and the names of a listing come back
// as UTF-8, so that every name the file system holds can be walked,
// whatever the ANSI code page can spell.
//
// A Directory is a handle and nothing more of the system's: a root is
// opened by its absolute path with the "\\?\" prefix (which reaches past
// MAX_PATH on every Windows version), and everything below it, the
// subdirectories and every file that is read, written, renamed or deleted,
// through the handle of the directory that holds it and the entry's name
// alone (NtCreateFile with the directory as RootDirectory, the renames
// with it as their RootDirectory), as POSIX opens with openat. No path is
// walked again from the root, so the depth costs nothing per open, and
// renaming a directory above, or replacing it with a link, changes nothing
// of what the walk reaches: the directories are therefore opened with
// FILE_SHARE_DELETE, and other programs may rename and delete them while a
// walk holds them, as on POSIX. (Wine's server renames and deletes an open
// file by the host path it was opened under: below a directory moved
// meanwhile, such a rename or deletion fails there or misses.)
#include <windows.h>
#include <winternl.h>

#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <cstring>
#include <string_view>

#include "platform/fs.hpp"
#include "platform/fs_detail.hpp"
#include "platform/wide_win32.hpp"

// ntdll's listing of a directory through its handle (the DDK's ntifs.h
// declares it; winternl.h does not).
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context,
                                               PIO_STATUS_BLOCK io, PVOID information, ULONG length,
                                               FILE_INFORMATION_CLASS information_class, BOOLEAN single_entry,
                                               PUNICODE_STRING file_name, BOOLEAN restart_scan);

namespace corvane::platform {

namespace {

bool is_not_found(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

// not_found only where the system says that nothing is there: a caller
// takes it for the absence of a file, which no other error establishes.
Status from_win32(DWORD err) {
  Errc code = Errc::other;
  if (is_not_found(err)) code = Errc::not_found;
  else if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) code = Errc::exists;
  return fail(code, detail::system_error_text(err));
}

Status last_error() { return from_win32(::GetLastError()); }

Status not_regular() { return fail(Errc::not_regular, "not a regular file"); }

Status unconvertible() { return fail(Errc::other, "path is not valid UTF-8"); }

// `name` in UTF-16 into `out`, checked to be one entry of a directory.
// Every call composes its UTF-16 names and paths in strings of its own,
// never in thread_local buffers: a thread_local object with a destructor
// is not safe with MinGW-w64's emulated thread-local storage.
Status component(std::string_view name, std::wstring& out) {
  out.clear();
  if (!append_utf16(name, out)) return unconvertible();
  // ":" would name a stream of a file, "\" and "/" another directory's entry.
  constexpr std::wstring_view not_in_names(L"\\/:\0", 4);
  if (out.empty() || out == L"." || out == L".." || out.find_first_of(not_in_names) != std::wstring::npos)
    return fail(Errc::other, "not a name of an entry of the directory");
  return {};
}

HANDLE handle_of(const Directory& dir) { return reinterpret_cast<HANDLE>(dir.native_handle()); }

// Opens (or, with FILE_CREATE, creates) the entry `name` (one component, in
// UTF-16) of the directory `root` through its handle: NtCreateFile with the
// directory as RootDirectory and the name alone. Synchronous, as the
// handles of CreateFileW are. 0 and the handle in `out`, or a Win32 error.
DWORD open_relative(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                    ULONG options, HANDLE& out, ULONG attributes = 0) {
  out = INVALID_HANDLE_VALUE;
  UNICODE_STRING us;
  us.Buffer = const_cast<PWSTR>(name.c_str());
  us.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  us.MaximumLength = us.Length;
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  const NTSTATUS st = ::NtCreateFile(&h, access | SYNCHRONIZE, &oa, &io, nullptr, attributes, share, disposition,
                                     options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(st)) return ::RtlNtStatusToDosError(st);
  out = h;
  return 0;
}

constexpr ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Appends `name` to `names` in UTF-8. False when it holds a lone surrogate,
// which UTF-8 cannot spell; `names` then holds a stand-in.
bool append_name(std::wstring_view name, std::string& names) {
  if (append_utf8(name, names)) return true;
  names += '?';
  return false;
}

// Whether an entry with these attributes and this reparse tag is a link: a
// junction or a symbolic link (which carries the directory bit as well when
// it points at a directory). Other reparse points (cloud-file placeholders,
// deduplicated files) are what they look like. Tag 0 is reserved and never
// names a real reparse point; Wine reports its host's symbolic links to
// directories so, precisely so that walks do not follow them.
bool is_link(DWORD attributes, DWORD tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  if (tag == IO_REPARSE_TAG_MOUNT_POINT || tag == IO_REPARSE_TAG_SYMLINK) return true;
  return tag == 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

EntryKind kind_of(DWORD attributes, DWORD tag) {
  if (is_link(attributes, tag)) return EntryKind::link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::directory;
  return EntryKind::file;
}

// What NtQueryDirectoryFile ends a listing with (ntstatus.h would clash
// with windows.h).
constexpr NTSTATUS no_more_files = static_cast<NTSTATUS>(0x80000006L);  // STATUS_NO_MORE_FILES
constexpr NTSTATUS no_such_file = static_cast<NTSTATUS>(0xC000000FL);   // STATUS_NO_SUCH_FILE

// Errors that another program holding the file open (an editor, a virus
// scanner, the indexer) causes for a while.
bool is_transient(DWORD err) {
  return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION || err == ERROR_ACCESS_DENIED;
}

// Runs `op` until it succeeds or fails for good: a transient error is tried
// again, `attempts` times in all, `pause_ms` apart (by default five times
// over about 100 ms). Returns 0 or the last error.
template <typename Attempt>
DWORD with_retries(Attempt op, int attempts = 5, DWORD pause_ms = 25) {
  for (int attempt = 1;; ++attempt) {
    if (op()) return 0;
    DWORD err = ::GetLastError();
    if (!is_transient(err) || attempt == attempts) return err;
    ::Sleep(pause_ms);
  }
}

// Closes a handle when it goes out of scope.
class HandleGuard {
 public:
  explicit HandleGuard(HANDLE h) : h_(h) {}
  ~HandleGuard() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_;
};

// The attributes and the reparse tag of an open file or directory.
bool attributes_of(HANDLE h, FILE_ATTRIBUTE_TAG_INFO& info) {
  return ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) != 0;
}

// What a directory is opened with: listing it, its attributes, and (for
// the renames into it) traversal. Shared with every other opener, deleting
// and renaming included: nothing of the walk depends on the paths above a
// handle (see the top of this file).
constexpr ACCESS_MASK directory_access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_TRAVERSE;

// The absolute form of `wide` with the "\\?\" prefix: "\\?\C:\dir" or
// "\\?\UNC\server\share\dir", without a trailing separator but for the
// root of a volume ("\\?\C:\"; "\\?\C:" would be the volume itself).
bool make_full_path(const std::wstring& wide, std::wstring& full) {
  std::wstring absolute(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(absolute.size()), absolute.data(), nullptr);
    if (n == 0) return false;
    if (n < absolute.size()) {
      absolute.resize(n);
      break;
    }
    absolute.resize(n);  // n counts the terminating NUL here
  }
  constexpr std::wstring_view verbatim = L"\\\\?\\", device = L"\\\\.\\", unc = L"\\\\";
  const std::wstring_view a = absolute;
  if (a.substr(0, 4) == verbatim) full.assign(a);
  else if (a.substr(0, 4) == device) full.assign(verbatim).append(a.substr(4));
  else if (a.substr(0, 2) == unc) full.assign(verbatim).append(L"UNC\\").append(a.substr(2));
  else full.assign(verbatim).append(a);
  while (full.size() > verbatim.size() && full.back() == L'\\') full.pop_back();
  if (full.find(L'\\', verbatim.size()) == std::wstring::npos) full += L'\\';
  return true;
}

// Whether two DACLs grant the same: both absent, or the same entries in
// the same order (the free room at an ACL's end aside).
bool same_dacl(PACL a, PACL b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->AceCount != b->AceCount) return false;
  for (DWORD i = 0; i < a->AceCount; ++i) {
    void* x = nullptr;
    void* y = nullptr;
    if (!::GetAce(a, i, &x) || !::GetAce(b, i, &y)) return false;
    const WORD size = static_cast<ACE_HEADER*>(x)->AceSize;
    if (size != static_cast<ACE_HEADER*>(y)->AceSize || std::memcmp(x, y, size) != 0) return false;
  }
  return true;
}

// Whether the DACL of `sd` is protected from inheritance.
bool dacl_protected(PSECURITY_DESCRIPTOR sd) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  return ::GetSecurityDescriptorControl(sd, &control, &revision) && (control & SE_DACL_PROTECTED) != 0;
}

// Gives the temporary file, before it takes the replaced file's place,
// what the replaced file carried that a replacement keeps (as ReplaceFileW
// did): the attributes hidden, system and not content-indexed, the
// creation time, and the access rights of `target`. The DACL is set only
// where the new file's differs from the old file's (other entries, or
// protected from inheritance where the other is not): a file that had the
// rights the directory gives every new file keeps them without a write of
// its security, which Wine would turn into other mode bits (644 becoming
// 775). Where it differs, the old DACL is set, protected or not as it was
// (an unprotected one takes the directory's inheritable entries again, as
// the old file had them). The archive bit stays as the write left it;
// read-only is never there (a read-only file is not replaced). A file that
// cannot be given them is still put in place: this is done as far as the
// system allows.
void carry_over(HANDLE temp, const Directory& dir, const std::wstring& target, const FileInfo& before) {
  constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO basic{};
  basic.CreationTime.QuadPart = static_cast<LONGLONG>(before.created);
  basic.FileAttributes = (before.attributes & kept) | FILE_ATTRIBUTE_ARCHIVE;
  (void)::SetFileInformationByHandle(temp, FileBasicInfo, &basic, sizeof basic);

  HANDLE old;
  if (open_relative(handle_of(dir), target, READ_CONTROL, share_all, FILE_OPEN, FILE_OPEN_REPARSE_POINT, old) != 0)
    return;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD got =
      ::GetSecurityInfo(old, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd);
  ::CloseHandle(old);
  if (got != ERROR_SUCCESS) return;
  PACL now = nullptr;
  PSECURITY_DESCRIPTOR now_sd = nullptr;
  const bool same =
      ::GetSecurityInfo(temp, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &now, nullptr, &now_sd) ==
          ERROR_SUCCESS &&
      same_dacl(dacl, now) && dacl_protected(sd) == dacl_protected(now_sd);
  if (now_sd != nullptr) ::LocalFree(now_sd);
  if (dacl != nullptr && !same) {
    const SECURITY_INFORMATION which =
        DACL_SECURITY_INFORMATION |
        (dacl_protected(sd) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    (void)::SetSecurityInfo(temp, SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
  }
  ::LocalFree(sd);
}

// Renames the open file `h` to the entry `name` of the directory `dir`,
// through the file's handle and the directory's (NtSetInformationFile with
// the directory as RootDirectory and the name alone): the file stays held
// by this run up to the moment it carries its new name, so no other run can
// take it for stale in between. With `replace`, a file of that name is
// replaced (never a read-only one); without, one that exists makes it fail
// (ERROR_ALREADY_EXISTS). FileRenameInformationEx with POSIX semantics
// first (Windows 10 1709 on: the old file may be replaced while a reader
// has it open with FILE_SHARE_DELETE), FileRenameInformation where the
// system does not know it (older Windows; Wine 8). 0 or a Win32 error.
DWORD rename_by_handle(HANDLE h, HANDLE dir, const std::wstring& name, bool replace) {
  constexpr int rename_information_ex = 65;  // FILE_INFORMATION_CLASS FileRenameInformationEx
  constexpr ULONG replace_if_exists = 0x1, posix_semantics = 0x2;
  // FILE_RENAME_INFORMATION: a BOOLEAN (FileRenameInformation) or ULONG
  // flags (FileRenameInformationEx) in the same place, the root directory,
  // the name's length in bytes and the name.
  std::string buffer(sizeof(FILE_RENAME_INFORMATION) + name.size() * sizeof(wchar_t), '\0');
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  info->RootDirectory = dir;
  info->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.data(), name.size() * sizeof(wchar_t));
  const ULONG size = static_cast<ULONG>(buffer.size());
  const ULONG flags = posix_semantics | (replace ? replace_if_exists : 0);
  std::memcpy(buffer.data(), &flags, sizeof flags);
  IO_STATUS_BLOCK io{};
  NTSTATUS st = ::NtSetInformationFile(h, &io, info, size, static_cast<FILE_INFORMATION_CLASS>(rename_information_ex));
  if (NT_SUCCESS(st)) return 0;
  const DWORD err = ::RtlNtStatusToDosError(st);
  if (err != ERROR_INVALID_PARAMETER && err != ERROR_INVALID_FUNCTION && err != ERROR_NOT_SUPPORTED &&
      err != ERROR_CALL_NOT_IMPLEMENTED && err != ERROR_INVALID_LEVEL)
    return err;
  std::memset(buffer.data(), 0, sizeof flags);
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  st = ::NtSetInformationFile(h, &io, info, size, FileRenameInformation);
  return NT_SUCCESS(st) ? 0 : ::RtlNtStatusToDosError(st);
}

HANDLE handle_of(const detail::TempFile& t) { return reinterpret_cast<HANDLE>(t.handle); }

// The whole path of the open file `h` ("\\?\C:\..."), or empty.
void final_path(HANDLE h, std::wstring& path) {
  path.assign(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    if (n == 0) {
      path.clear();
      return;
    }
    if (n < path.size()) {
      path.resize(n);
      return;
    }
    path.resize(n);  // n counts the terminating NUL here
  }
}

// Whether the open file or directory `h`, opened as the entry `name` of
// `dir`, is that entry itself, judged by its whole path: the directory's
// path and the name. A handle that an open got by following a link has the
// path of the link's target. This is what tells a link of Wine's host for
// what it is: Wine follows such a link whatever the open asks
// (FILE_OPEN_REPARSE_POINT too), and the handle then carries the target's
// attributes and file id, and its listing entry (a link to a file) the
// target's as well; its path is the target's. Where the system tells no
// path of one of the two, the attributes alone have decided.
bool is_entry_of(HANDLE h, const Directory& dir, const std::wstring& name) {
  std::wstring here, expected;
  final_path(h, here);
  final_path(handle_of(dir), expected);
  if (here.empty() || expected.empty()) return true;
  if (expected.back() != L'\\') expected += L'\\';
  expected += name;
  return here == expected;
}

bool mark_for_deletion(HANDLE h) {
  FILE_DISPOSITION_INFO dispose{TRUE};
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose) != 0;
}

// Deletes the regular file `name` of `dir` through a handle opened for
// it, as a plain file: the entry itself is opened (never what a link
// points at), judged to be a regular file that is that entry (no
// directory, link or device, nor what a link of Wine's host leads to:
// is_entry_of) and marked for deletion through that handle, never deleted
// by its name. Tried again while another program holds it for a moment.
Status delete_entry(const Directory& dir, const std::wstring& name) {
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD err = with_retries([&] {
    const DWORD e = open_relative(handle_of(dir), name, DELETE | FILE_READ_ATTRIBUTES, share_all, FILE_OPEN,
                                  FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, h);
    ::SetLastError(e);
    return e == 0;
  });
  if (err != 0) return from_win32(err);
  HandleGuard guard(h);
  FILE_ATTRIBUTE_TAG_INFO ti;
  if (::GetFileType(h) != FILE_TYPE_DISK || !attributes_of(h, ti)) return not_regular();
  if ((ti.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || is_link(ti.FileAttributes, ti.ReparseTag) ||
      !is_entry_of(h, dir, name))
    return not_regular();
  err = with_retries([&] { return mark_for_deletion(h); });
  if (err != 0) return from_win32(err);
  return {};
}

}  // namespace

void Directory::close() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

Status FileSystem::open_parent(const Directory&, const DirectoryId&, std::string, Directory&) {
  return fail(Errc::other, "a directory closed during the walk cannot be opened again");
}

Status FileSystem::open_root(const std::string& path, Directory& out) {
  out.close();
  out.path_ = path;
  if (refuse(Op::open, out)) return injected(Op::open);
  if (path.find('\0') != std::string::npos) return fail(Errc::other, "name holds a NUL character");
  if (path.empty()) return from_win32(ERROR_PATH_NOT_FOUND);
  std::wstring wide, full;
  if (!append_utf16(path, wide)) return unconvertible();
  if (!make_full_path(wide, full)) return last_error();
  // Without FILE_FLAG_OPEN_REPARSE_POINT: a root that is a link is followed.
  HANDLE h = ::CreateFileW(full.c_str(), directory_access, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    // A file named as the root, held by another program so that it cannot
    // be opened: not a directory, whatever the system says.
    const DWORD attrs = is_not_found(err) ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(full.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0)
      return fail(Errc::not_directory, "not a directory");
    return from_win32(err);
  }
  HandleGuard guard(h);
  FILE_ATTRIBUTE_TAG_INFO ti;
  if (!attributes_of(h, ti)) return last_error();
  if ((ti.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(Errc::not_directory, "not a directory");
  out.handle_ = reinterpret_cast<std::intptr_t>(guard.release());
  return {};
}

Status FileSystem::open_subdirectory(const Directory& parent, std::string_view name, Directory& out) {
  if (!start_opening(parent, name, out)) return injected(Op::open);
  if (!parent.is_open()) return fail(Errc::other, "the directory is not open");
  std::wstring wname;
  if (Status s = component(name, wname); !s.ok()) return s;
  // FILE_OPEN_REPARSE_POINT: a link that stands where the directory was
  // listed is opened itself, and seen below; a file there is no directory.
  HANDLE h;
  const DWORD err = open_relative(handle_of(parent), wname, directory_access, share_all, FILE_OPEN,
                                  FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT, h);
  if (err == ERROR_DIRECTORY) return fail(Errc::skipped, "no longer a directory");
  if (err != 0) return from_win32(err);
  HandleGuard guard(h);
  FILE_ATTRIBUTE_TAG_INFO ti;
  if (!attributes_of(h, ti)) return last_error();
  if (is_link(ti.FileAttributes, ti.ReparseTag)) return fail(Errc::skipped, "a link, junction or mount point");
  if ((ti.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(Errc::skipped, "no longer a directory");
  // The directory as it was listed, not one that a link put in its place
  // (the open follows a link of Wine's host).
  if (!is_entry_of(h, parent, wname)) return fail(Errc::skipped, "a link, junction or mount point");
  out.handle_ = reinterpret_cast<std::intptr_t>(guard.release());
  return {};
}

Status FileSystem::list_directory(const Directory& dir, Listing& out, ListingPieces* pieces) {
  out.clear();
  if (refuse(Op::list, dir)) return injected(Op::list);
  if (!dir.is_open()) return fail(Errc::other, "the directory is not open");
  // Through the directory's own handle, a bufferful of entries at a time,
  // from its first entry (RestartScan) whatever was listed through it
  // before.
  alignas(8) char buffer[32 * 1024];
  for (BOOLEAN restart = TRUE;; restart = FALSE) {
    IO_STATUS_BLOCK io{};
    const NTSTATUS st = ::NtQueryDirectoryFile(handle_of(dir), nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                                               FileFullDirectoryInformation, FALSE, nullptr, restart);
    // No more entries; or none at all (a drive's root lists not even "."
    // and "..").
    if (st == no_more_files || st == no_such_file) break;
    if (!NT_SUCCESS(st)) {
      out.clear();
      return from_win32(::RtlNtStatusToDosError(st));
    }
    for (std::size_t at = 0;;) {
      const auto* e = reinterpret_cast<const FILE_FULL_DIR_INFORMATION*>(buffer + at);
      const std::wstring_view name(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        const std::size_t offset = out.names.size();
        const bool representable = append_name(name, out.names);
        // For a reparse point the entry's EaSize holds its tag.
        out.entries.push_back(DirEntry{static_cast<std::uint32_t>(offset),
                                       static_cast<std::uint32_t>(out.names.size() - offset),
                                       kind_of(e->FileAttributes, e->EaSize), !representable});
      }
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
    if (pieces && out.entries.size() >= listing_piece_entries) {
      pieces->take(out);
      out.clear();
    }
  }
  if (pieces && !out.entries.empty()) {
    pieces->take(out);
    out.clear();
  }
  return {};
}

namespace {

// Lets go of a directory's mutex that this thread owns.
void let_go(HANDLE mutex) {
  ::ReleaseMutex(mutex);
  ::CloseHandle(mutex);
}

// How long a run waits for another to let go of a directory's binding
// file, at most: a program that keeps it held must not stop the run.
constexpr DWORD hold_wait_ms = 2000;

// Appends `value` in `digits` hexadecimal digits.
void append_hex(std::wstring& out, std::uint64_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += L"0123456789abcdef"[(value >> shift) & 0xf];
}

// The named mutex that holds the binding file of the directory whose
// identity is `id` against the edits of other runs, created or opened in
// `ns` ("Global\" or "Local\"), or a null handle (GetLastError tells
// why). It is named after the directory's identity (its volume's serial
// number and its file index), which stays while its binding file is
// replaced, and never after a path, which a rename above changes. Two
// directories whose identities meet only share a mutex, which costs a wait
// and nothing else. Every user may wait for it and release it (SYNCHRONIZE
// and MUTEX_MODIFY_STATE to everyone), as every user that may read a
// binding file may lock it on POSIX: runs of two users over one shared
// tree hold each other off.
HANDLE directory_mutex(const BY_HANDLE_FILE_INFORMATION& id, const wchar_t* ns) {
  std::wstring name(ns);
  name += L"corvane-binding-";
  append_hex(name, id.dwVolumeSerialNumber, 8);
  name += L'-';
  append_hex(name, (static_cast<std::uint64_t>(id.nFileIndexHigh) << 32) | id.nFileIndexLow, 16);
  PSECURITY_DESCRIPTOR sd = nullptr;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x00100001;;;WD)", SDDL_REVISION_1, &sd,
                                                            nullptr))
    sa.lpSecurityDescriptor = sd;
  const HANDLE mutex = ::CreateMutexExW(&sa, name.c_str(), 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
  const DWORD err = ::GetLastError();
  if (sd != nullptr) ::LocalFree(sd);
  ::SetLastError(err);
  return mutex;
}

// Holds the binding file of `dir` against other runs' edits until `mutex`
// is released: the directory's named mutex (directory_mutex) taken, waited
// for about two seconds at most. Every run that edits an existing binding
// file takes it from its read until its replacement is in place, so that
// none puts in place an edit of a file that another replaced meanwhile.
// Nothing of the file itself is held: Windows refuses a rename over a file
// that a handle holds open, and a lock on the file would stop the very
// replacement it guards. The machine's global namespace first, so that the
// runs of every session hold each other off; the session's own where that
// is refused (a process that may not make objects there, or a name that
// another user's object took). A run that ended holding it (killed) leaves
// it abandoned, which is taken as owned: what the run left is either the
// old file or its complete replacement. `mutex` is null (and nothing held)
// where the directory's identity cannot be had: the file is then read
// without a hold. A mutex is owned by a thread: the FileHold must be
// released on the thread that took it.
Status hold_directory(const Directory& dir, HANDLE& mutex) {
  mutex = nullptr;
  BY_HANDLE_FILE_INFORMATION id;
  if (!::GetFileInformationByHandle(handle_of(dir), &id)) return {};
  HANDLE h = directory_mutex(id, L"Global\\");
  if (h == nullptr) h = directory_mutex(id, L"Local\\");
  if (h == nullptr) return last_error();
  switch (::WaitForSingleObject(h, hold_wait_ms)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      mutex = h;
      return {};
    case WAIT_TIMEOUT:
      ::CloseHandle(h);
      return fail(Errc::other, "another program keeps the file locked");
    default: {
      const DWORD err = ::GetLastError();
      ::CloseHandle(h);
      return from_win32(err);
    }
  }
}

// Releases a directory's mutex that read_file took, unless it was handed
// to a FileHold.
class MutexGuard {
 public:
  MutexGuard() = default;
  ~MutexGuard() {
    if (h_ != nullptr) let_go(h_);
  }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;
  HANDLE& get() { return h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace

void FileHold::release() {
  if (handle_ != -1) let_go(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

Status FileSystem::read_file(const Directory& dir, std::string_view name, std::string& content,
                             FileInfo& info, FileHold* hold) {
  content.clear();
  if (hold) hold->release();
  if (refuse(Op::get_attributes, dir, name)) return injected(Op::get_attributes);
  if (!dir.is_open()) return fail(Errc::other, "the directory is not open");
  std::wstring wname;
  if (Status s = component(name, wname); !s.ok()) return s;
  // Held before it is opened: every run that changes it holds it from its
  // read until its replacement is in place, so what is opened now is the
  // file that the name names, and stays so while this run holds it.
  MutexGuard held;
  if (hold)
    if (Status s = hold_directory(dir, held.get()); !s.ok()) return s;
  // FILE_OPEN_REPARSE_POINT: a link is opened itself, never what it points
  // at; neither a file nor a directory is asked for, so that a directory
  // is told apart below rather than by a refusal.
  HANDLE h = INVALID_HANDLE_VALUE;
  const DWORD err = with_retries([&] {
    const DWORD e = open_relative(handle_of(dir), wname, FILE_GENERIC_READ, share_all, FILE_OPEN,
                                  FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, h);
    ::SetLastError(e);
    return e == 0;
  });
  if (err != 0) return from_win32(err);
  HandleGuard guard(h);
  if (::GetFileType(h) != FILE_TYPE_DISK) return not_regular();
  BY_HANDLE_FILE_INFORMATION bh;
  if (!::GetFileInformationByHandle(h, &bh)) return last_error();
  if ((bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return not_regular();
  if ((bh.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO ti;
    if (!attributes_of(h, ti)) return last_error();
    if (is_link(ti.FileAttributes, ti.ReparseTag)) return not_regular();
  }
  if (!is_entry_of(h, dir, wname)) return not_regular();
  const std::uint64_t size = (static_cast<std::uint64_t>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow;
  if (size > max_file_size) return detail::too_large();
  if (refuse(Op::read, dir, name)) return injected(Op::read);
  Status r = detail::read_bounded(content, size, [h](char* buffer, std::size_t room, std::size_t& got) {
    DWORD n = 0;
    const DWORD ask = room > (1u << 30) ? (1u << 30) : static_cast<DWORD>(room);
    if (!::ReadFile(h, buffer, ask, &n, nullptr)) return last_error();
    got = n;
    return Status{};
  });
  if (!r.ok()) return r;
  info.read_only = (bh.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  info.attributes = bh.dwFileAttributes;
  info.owner = 0;
  info.group = 0;
  info.created = (static_cast<std::uint64_t>(bh.ftCreationTime.dwHighDateTime) << 32) | bh.ftCreationTime.dwLowDateTime;
  if (hold && held.get() != nullptr) hold->handle_ = reinterpret_cast<std::intptr_t>(held.release());
  return {};
}

Status FileSystem::remove_file(const Directory& dir, std::string_view name) {
  if (refuse(Op::delete_file, dir, name)) return injected(Op::delete_file);
  // A read-only file fails here: its attribute is never cleared to make way.
  Status s = detail::check_still_writable(dir, name);
  if (!s.ok()) return s;
  std::wstring wname;
  if (s = component(name, wname); !s.ok()) return s;
  return delete_entry(dir, wname);
}

Status FileSystem::check_may_create(const Directory& dir) const {
  // The directory itself (no name), opened again for adding a file.
  HANDLE h;
  const DWORD err = open_relative(handle_of(dir), std::wstring(), FILE_ADD_FILE, share_all, FILE_OPEN,
                                  FILE_DIRECTORY_FILE, h);
  if (err != 0) return from_win32(err);
  ::CloseHandle(h);
  return {};
}

Status FileSystem::remove_stale_temp_file(const Directory& dir, std::string_view name) {
  if (!is_temp_file_name(name)) return {};
  if (!dir.is_open()) return {};
  std::wstring wname;
  if (!component(name, wname).ok()) return {};
  // A live writer holds its file without FILE_SHARE_DELETE: the open with
  // DELETE access fails with a sharing violation, and the file is left
  // alone, as is anything else that cannot be opened. The entry itself is
  // opened, never what a link points at.
  HANDLE h;
  if (open_relative(handle_of(dir), wname, DELETE | FILE_READ_ATTRIBUTES, share_all, FILE_OPEN,
                    FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, h) != 0)
    return {};
  HandleGuard guard(h);
  // Only a regular file is removed: no directory, link or device that was
  // put there under such a name.
  FILE_ATTRIBUTE_TAG_INFO ti;
  if (::GetFileType(h) != FILE_TYPE_DISK || !attributes_of(h, ti)) return {};
  if ((ti.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || is_link(ti.FileAttributes, ti.ReparseTag)) return {};
  if (!is_entry_of(h, dir, wname)) return {};
  if (refuse(Op::remove, dir, name)) return injected(Op::remove);
  // Through the handle that was judged: the file goes when it is closed,
  // and no other file that took the name meanwhile can be hit.
  if (!mark_for_deletion(h)) {
    const DWORD err = ::GetLastError();
    // Not this user's to remove: left, as it may not be corvane's.
    if (err == ERROR_ACCESS_DENIED) return fail(Errc::skipped, "not this user's to remove");
    return from_win32(err);
  }
  return {};
}

namespace detail {

std::uint64_t random_seed() {
  std::uint64_t seed = 0;
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&seed), sizeof seed,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    seed = 0;
  // Two runs that start in the same instant on the same machine differ in
  // their process id at least, should the system's source fail.
  LARGE_INTEGER counter;
  ::QueryPerformanceCounter(&counter);
  return seed ^ (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32) ^ ::GetTickCount64() ^
         (static_cast<std::uint64_t>(counter.QuadPart) * 0x9e3779b97f4a7c15ull);
}

std::string system_error_text(std::uint32_t code) {
  // In UTF-8, like every other text inside corvane.
  wchar_t buf[512];
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                             sizeof buf / sizeof buf[0], nullptr);
  while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L'.' || buf[n - 1] == L' ')) --n;
  std::string text;
  if (n == 0 || !append_utf8(std::wstring_view(buf, n), text)) return "error " + std::to_string(code);
  return text;
}

Status create_temp(const Directory& dir, std::string_view target, const FileInfo*, Hooks* hooks, TempFile& t) {
  if (!dir.is_open()) return fail(Errc::other, "the directory is not open");
  std::wstring wname, path;
  DWORD err = ERROR_FILE_EXISTS;
  // A name that another run (or a file of any other program) holds is
  // never touched: another name is drawn.
  for (int attempt = 0; attempt < 64 && (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS); ++attempt) {
    t.name = draw_temp_name(hooks);
    if (Status s = component(t.name, wname); !s.ok()) {
      t.name.clear();
      return s;
    }
    // Shared for reading only: nobody else may delete the file while this
    // run holds it, which is how a later run tells it from a stale one.
    // DELETE access lets this run mark it for deletion, and rename it,
    // through its own handle; READ_CONTROL and WRITE_DAC, compare its access
    // rights with the replaced file's and give it those (the creator of a
    // file is granted what it asks for). Created inside the record's window, so that
    // an interruption finds either no file or a recorded one.
    // The record keeps the file's whole path too, by which the
    // interruption deletes it should its handle be closed already.
    CreationWindow window;
    HANDLE h;
    err = open_relative(handle_of(dir), wname, FILE_GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC,
                        FILE_SHARE_READ, FILE_CREATE, FILE_NON_DIRECTORY_FILE, h, FILE_ATTRIBUTE_NORMAL);
    if (err == 0) {
      t.handle = reinterpret_cast<std::intptr_t>(h);
      final_path(h, path);
      t.slot.set(t.handle, path);
    }
  }
  if (err != 0) {
    t.name.clear();
    return from_win32(err);
  }
  // Created held: the handle is the lock.
  if (refused(hooks, Op::lock, entry_path(dir, target))) return injected(Op::lock);
  return {};
}

Status write_temp(TempFile& t, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(handle_of(t), data.data(), chunk, &written, nullptr)) return last_error();
    data.remove_prefix(written);
  }
  return {};
}

Status flush_temp(TempFile& t) {
  if (!::FlushFileBuffers(handle_of(t))) return last_error();
  return {};
}

Status check_still_writable(const Directory& dir, std::string_view target) {
  if (!dir.is_open()) return fail(Errc::other, "the directory is not open");
  std::wstring wname;
  if (Status s = component(target, wname); !s.ok()) return s;
  HANDLE h;
  const DWORD err = open_relative(handle_of(dir), wname, FILE_READ_ATTRIBUTES, share_all, FILE_OPEN,
                                  FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, h);
  if (is_not_found(err)) return {};  // a new file, or one that went meanwhile
  if (err != 0) return from_win32(err);
  HandleGuard guard(h);
  FILE_ATTRIBUTE_TAG_INFO ti;
  if (!attributes_of(h, ti)) return last_error();
  if ((ti.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0 && (ti.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return read_only();
  return {};
}

namespace {

// Puts the temporary file in the place of `target` through its own handle
// (see rename_by_handle). Another program that holds the old file open
// makes the system refuse for a while (a sharing violation, or access
// denied; runs side by side hold it for a moment at each of their
// replacements): tried again for about half a second, then reported. The rename and the
// clearing of the file's slot in the interruption record are one step for
// an interruption: once renamed, the handle is the binding file's, which
// an interruption must never mark for deletion.
Status commit(const Directory& dir, TempFile& t, std::string_view target, bool replace, bool& temp_gone) {
  std::wstring name;
  if (Status s = component(target, name); !s.ok()) return s;
  const DWORD err = with_retries(
      [&] {
        CreationWindow window;
        const DWORD e = rename_by_handle(handle_of(t), handle_of(dir), name, replace);
        if (e == 0) t.slot.clear_in_window();
        ::SetLastError(e);
        return e == 0;
      },
      25, 20);
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)
    return fail(Errc::exists, "created by another program meanwhile");
  if (err != 0) return from_win32(err);
  temp_gone = true;
  return {};
}

}  // namespace

Status commit_replace(const Directory& dir, TempFile& t, std::string_view target, const FileInfo& existing,
                      bool& temp_gone) {
  std::wstring name;
  if (Status s = component(target, name); !s.ok()) return s;
  carry_over(handle_of(t), dir, name, existing);
  return commit(dir, t, target, true, temp_gone);
}

Status commit_new(const Directory& dir, TempFile& t, std::string_view target, bool& temp_gone) {
  // Without replace-if-exists: a file that another program created
  // meanwhile is not overwritten.
  return commit(dir, t, target, false, temp_gone);
}

bool remove_temp(const Directory& dir, TempFile& t, std::string& reason) {
  if (t.handle != -1) {
    // Through this run's own handle: the file goes when close_temp closes
    // it. Should the system refuse, it is closed and deleted by name.
    if (mark_for_deletion(handle_of(t))) return true;
    t.slot.close_handle(t.handle);
  }
  std::wstring name;
  if (Status s = component(t.name, name); !s.ok()) {
    reason = s.reason;
    return false;
  }
  if (const Status s = delete_entry(dir, name); !s.ok() && s.code != Errc::not_found) {
    reason = s.reason;
    return false;
  }
  return true;
}

void close_temp(TempFile& t) {
  // Closed first, so that the record holds the file until it is; then out
  // of the record.
  t.slot.close_handle(t.handle);
  t.slot.clear();
}

}  // namespace detail

}  // namespace corvane::platform
