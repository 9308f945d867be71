// File-system operations on Windows (kernel32, Windows 7 and later).
//
// Paths reach this file as narrow text in the ANSI code page; each call
// converts them to UTF-16 and uses the wide functions, so that the names
// of a listing can be checked for characters that the ANSI code page
// cannot spell instead of being handed on with "?" in their place.
#include "platform/fs.hpp"

#include <windows.h>

#include <cstring>
#include <optional>

namespace corvane::platform {

namespace {

// The interruption record: the temporary file that replace_file is writing,
// for the console control handler to remove. The only mutable state of the
// process outside a RunState. The handler runs on a thread of its own, so
// the record is read and changed under a lock.
SRWLOCK interrupt_lock = SRWLOCK_INIT;
wchar_t interrupt_temp_path[MAX_PATH + 1];
bool interrupt_temp_set = false;

void set_interrupt_record(const std::wstring& path) {
  ::AcquireSRWLockExclusive(&interrupt_lock);
  interrupt_temp_set = path.size() < MAX_PATH + 1;
  if (interrupt_temp_set) std::memcpy(interrupt_temp_path, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
  ::ReleaseSRWLockExclusive(&interrupt_lock);
}

void clear_interrupt_record() {
  ::AcquireSRWLockExclusive(&interrupt_lock);
  interrupt_temp_set = false;
  ::ReleaseSRWLockExclusive(&interrupt_lock);
}

// Clears the record when replace_file returns, whichever way.
struct InterruptRecord {
  explicit InterruptRecord(const std::wstring& path) { set_interrupt_record(path); }
  ~InterruptRecord() { clear_interrupt_record(); }
  InterruptRecord(const InterruptRecord&) = delete;
  InterruptRecord& operator=(const InterruptRecord&) = delete;
};

BOOL WINAPI on_console_event(DWORD) {
  // The temporary file is opened with FILE_SHARE_DELETE, so it can be
  // deleted while replace_file still writes it: it goes when the process's
  // handles close. The lock stays held, so that replace_file does not start
  // another one before the process ends.
  ::AcquireSRWLockExclusive(&interrupt_lock);
  if (interrupt_temp_set) ::DeleteFileW(interrupt_temp_path);
  // Not handled: the next handler, the system's, ends the process.
  return FALSE;
}

// The system's message for `err`, without the ".\r\n" that ends it.
std::string system_message(DWORD err) {
  char buf[512];
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err,
                             0, buf, sizeof buf, nullptr);
  while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == '.' || buf[n - 1] == ' '))
    --n;
  if (n == 0) return "error " + std::to_string(err);
  return std::string(buf, n);
}

Status from_win32(DWORD err) {
  Errc code = Errc::other;
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: code = Errc::not_found; break;
    case ERROR_DIRECTORY: code = Errc::not_directory; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: code = Errc::exists; break;
    default: break;
  }
  return fail(code, system_message(err));
}

Status last_error() { return from_win32(::GetLastError()); }

Status injected(const char* op) {
  return fail(Errc::other, std::string("injected failure of ") + op);
}

// Converts `narrow` from the ANSI code page into `wide`. Bytes that are no
// character of the code page fail the conversion rather than turn into a
// stand-in that could name another file.
bool to_wide(std::string_view narrow, std::wstring& wide) {
  wide.clear();
  if (!narrow.empty()) {
    const int len = static_cast<int>(narrow.size());
    int n = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.data(), len, nullptr, 0);
    if (n <= 0) return false;
    wide.resize(static_cast<std::size_t>(n));
    if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.data(), len, wide.data(), n) != n)
      return false;
  }
  return true;
}

Status unconvertible() { return fail(Errc::other, "path cannot be converted from the ANSI code page"); }

// Appends `name` to `names` in the ANSI code page. False when the code page
// cannot spell it exactly; `names` then holds a stand-in.
bool append_narrow(const wchar_t* name, std::string& names) {
  const int len = static_cast<int>(std::wcslen(name));
  if (len == 0) return true;
  // With a UTF-8 ANSI code page (an option of newer Windows versions) the
  // default-character report is not available; an unpaired surrogate is
  // the only thing that cannot be converted.
  const bool utf8 = ::GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  const std::size_t start = names.size();
  // No ANSI code page takes more than four bytes for one UTF-16 unit.
  names.resize(start + static_cast<std::size_t>(len) * 4);
  BOOL used_default = FALSE;
  int n = ::WideCharToMultiByte(CP_ACP, flags, name, len, names.data() + start, len * 4, nullptr,
                                utf8 ? nullptr : &used_default);
  if (n <= 0) {
    names.resize(start);
    names += '?';
    return false;
  }
  names.resize(start + static_cast<std::size_t>(n));
  return !used_default;
}

EntryKind kind_of(const WIN32_FIND_DATAW& fd) {
  // A junction or a symbolic link carries the directory bit as well when it
  // points at a directory; other reparse points (cloud-file placeholders,
  // deduplicated files) are what they look like. Tag 0 is reserved and
  // never names a real reparse point; Wine reports its host's symbolic
  // links to directories so, precisely so that walks do not follow them.
  if ((fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    const DWORD tag = fd.dwReserved0;
    if (tag == IO_REPARSE_TAG_MOUNT_POINT || tag == IO_REPARSE_TAG_SYMLINK) return EntryKind::link;
    if (tag == 0 && (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::link;
  }
  if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::directory;
  return EntryKind::file;
}

bool is_dot_or_dot_dot(const wchar_t* n) {
  return n[0] == L'.' && (n[1] == L'\0' || (n[1] == L'.' && n[2] == L'\0'));
}

// Errors that another program holding the file open (an editor, a virus
// scanner, the indexer) causes for a while.
bool is_transient(DWORD err) {
  return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION || err == ERROR_ACCESS_DENIED;
}

// Runs `op` until it succeeds or fails for good: a transient error is tried
// again, five times in all over about 100 ms. Returns 0 or the last error.
template <typename Op>
DWORD with_retries(Op op) {
  for (int attempt = 1;; ++attempt) {
    if (op()) return 0;
    DWORD err = ::GetLastError();
    if (!is_transient(err) || attempt == 5) return err;
    ::Sleep(25);
  }
}

// Gives the replaced file `target` the attributes that it had before, where
// the replacement did not carry them over (Wine's ReplaceFileW does not).
// The archive bit stays as the write left it, and read-only is never
// cleared. A file that keeps other attributes is still replaced: this is
// done as far as the system allows.
void keep_attributes(const wchar_t* target, DWORD before) {
  constexpr DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD now = ::GetFileAttributesW(target);
  if (now == INVALID_FILE_ATTRIBUTES) return;
  DWORD wanted = (now & ~kept) | (before & kept) | (now & FILE_ATTRIBUTE_READONLY);
  if (wanted == now) return;
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  (void)::SetFileAttributesW(target, wanted);
}

bool write_all(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(h, data.data(), chunk, &written, nullptr)) return false;
    data.remove_prefix(written);
  }
  return true;
}

}  // namespace

std::string temp_file_name() {
  // "MSSCC~" and six base-36 digits of the process id: twelve characters,
  // like "MSSCCPRJ.SCC", and without a dot, so no project pattern matches.
  static constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned long pid = static_cast<unsigned long>(::GetCurrentProcessId());
  std::string name = "MSSCC~000000";
  for (std::size_t i = name.size(); i > 6; --i) {
    name[i - 1] = digits[pid % 36];
    pid /= 36;
  }
  return name;
}

void install_interrupt_cleanup() { ::SetConsoleCtrlHandler(on_console_event, TRUE); }

Status FileSystem::remove_stale_temp_file(const std::string& dir, std::string_view name) {
  const std::optional<std::uint64_t> owner = temp_file_owner(name);
  if (!owner || *owner == 0 || *owner > 0xffffffffu) return {};
  const DWORD pid = static_cast<DWORD>(*owner);
  if (pid == ::GetCurrentProcessId()) return {};
  // A process that runs, or whose state cannot be learnt, keeps its file.
  if (HANDLE p = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
    DWORD code = 0;
    const bool running = !::GetExitCodeProcess(p, &code) || code == STILL_ACTIVE;
    ::CloseHandle(p);
    if (running) return {};
  } else if (::GetLastError() != ERROR_INVALID_PARAMETER) {
    return {};
  }
  std::string path = dir;
  append_component(path, name);
  if (!to_wide(path, wide_path_)) return unconvertible();
  const DWORD attrs = ::GetFileAttributesW(wide_path_.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = ::GetLastError();
    return (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) ? Status{} : from_win32(err);
  }
  if (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return {};
  if (inject("remove", path)) return injected("remove");
  if (!::DeleteFileW(wide_path_.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) return last_error();
  return {};
}

Status FileSystem::list_directory(const std::string& dir, Listing& out) {
  out.clear();
  if (inject("list", dir)) return injected("list");
  const bool ends_in_separator = !dir.empty() && (dir.back() == '\\' || dir.back() == '/');
  if (!to_wide(dir, wide_path_)) return unconvertible();
  wide_temp_.assign(wide_path_).append(ends_in_separator ? L"*" : L"\\*");

  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileExW(wide_temp_.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    // The search fails alike for a directory that holds nothing at all (the
    // root of a drive), a file and a missing path: the path itself tells.
    const DWORD attrs = ::GetFileAttributesW(wide_path_.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
      const DWORD attr_err = ::GetLastError();
      return from_win32(attr_err == ERROR_FILE_NOT_FOUND || attr_err == ERROR_PATH_NOT_FOUND ? attr_err : err);
    }
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return from_win32(ERROR_DIRECTORY);
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_NO_MORE_FILES) return {};
    return from_win32(err);
  }
  do {
    if (is_dot_or_dot_dot(fd.cFileName)) continue;
    const std::size_t offset = out.names.size();
    const bool representable = append_narrow(fd.cFileName, out.names);
    out.entries.push_back(DirEntry{static_cast<std::uint32_t>(offset),
                                   static_cast<std::uint32_t>(out.names.size() - offset), kind_of(fd),
                                   !representable});
  } while (::FindNextFileW(h, &fd));
  const DWORD err = ::GetLastError();
  ::FindClose(h);
  if (err != ERROR_NO_MORE_FILES) return from_win32(err);
  return {};
}

Status FileSystem::read_file(const std::string& path, std::string& content, FileInfo& info) {
  content.clear();
  if (inject("get attributes", path)) return injected("get attributes");
  if (!to_wide(path, wide_path_)) return unconvertible();
  const DWORD attrs = ::GetFileAttributesW(wide_path_.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return last_error();
  constexpr DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if ((attrs & not_plain) != 0) return fail(Errc::not_regular, "not a regular file");
  if (inject("read", path)) return injected("read");
  // FILE_FLAG_OPEN_REPARSE_POINT: should the file have been swapped for a
  // link since the look above, the link itself is opened, and seen below.
  HANDLE h = ::CreateFileW(wide_path_.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  BY_HANDLE_FILE_INFORMATION bh;
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return fail(Errc::not_regular, "not a regular file");
  }
  if (!::GetFileInformationByHandle(h, &bh)) {
    Status s = last_error();
    ::CloseHandle(h);
    return s;
  }
  if ((bh.dwFileAttributes & not_plain) != 0) {
    ::CloseHandle(h);
    return fail(Errc::not_regular, "not a regular file");
  }
  const std::uint64_t size = (static_cast<std::uint64_t>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow;
  if (size > content.max_size()) {
    ::CloseHandle(h);
    return fail(Errc::other, "file too large");
  }
  content.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  for (;;) {
    if (got == content.size()) content.resize(got + 4096);
    const std::size_t room = content.size() - got;
    const DWORD want = room > (1u << 30) ? (1u << 30) : static_cast<DWORD>(room);
    DWORD n = 0;
    if (!::ReadFile(h, content.data() + got, want, &n, nullptr)) {
      Status s = last_error();
      ::CloseHandle(h);
      content.clear();
      return s;
    }
    if (n == 0) break;
    got += n;
  }
  content.resize(got);
  ::CloseHandle(h);
  info.read_only = (bh.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  info.attributes = bh.dwFileAttributes;
  info.owner = 0;
  info.group = 0;
  return {};
}

Status FileSystem::replace_file(const std::string& dir, const std::string& path,
                                std::string_view content, const FileInfo* existing) {
  temp_path_.assign(dir);
  append_component(temp_path_, temp_file_name());

  if (inject("create", path)) return injected("create");
  if (!to_wide(temp_path_, wide_temp_) || !to_wide(path, wide_path_)) return unconvertible();
  const wchar_t* tmp = wide_temp_.c_str();
  const wchar_t* target = wide_path_.c_str();
  const InterruptRecord interrupt_record(wide_temp_);

  auto create = [&] {
    return ::CreateFileW(tmp, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  };
  HANDLE h = create();
  if (h == INVALID_HANDLE_VALUE &&
      (::GetLastError() == ERROR_FILE_EXISTS || ::GetLastError() == ERROR_ALREADY_EXISTS)) {
    // Left by an earlier process that had this one's id: nobody else writes
    // under this name.
    ::DeleteFileW(tmp);
    h = create();
  }
  if (h == INVALID_HANDLE_VALUE) return last_error();

  Status result;
  auto fail_here = [&](Status s) {
    ::CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    result = std::move(s);
  };
  if (inject("write", path)) fail_here(injected("write"));
  else if (!write_all(h, content)) fail_here(last_error());
  if (result.ok()) {
    if (inject("flush", path)) fail_here(injected("flush"));
    else if (!::FlushFileBuffers(h)) fail_here(last_error());
  }
  if (result.ok()) {
    const BOOL closed = ::CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    if (!closed) result = last_error();
  }

  bool temp_gone = false;
  if (result.ok()) {
    if (inject("rename", path)) {
      result = injected("rename");
    } else if (existing) {
      // ReplaceFileW keeps the replaced file's attributes (read-only
      // included, which makes it fail rather than be cleared), its access
      // rights and its creation time.
      DWORD err = with_retries([&] {
        return ::ReplaceFileW(target, tmp, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
      });
      if (err == 0) {
        temp_gone = true;
        keep_attributes(target, existing->attributes);
      } else if (err == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
        // The old file is gone and the temporary one still holds the new
        // content under its own name: put it in place, or keep it.
        err = with_retries([&] { return ::MoveFileExW(tmp, target, MOVEFILE_WRITE_THROUGH) != 0; });
        if (err == 0) {
          temp_gone = true;
        } else {
          result = from_win32(err);
          result.leftover = temp_path_;
          result.leftover_reason = "it holds the new content of the file, which the system removed";
          return result;
        }
      } else {
        result = from_win32(err);
      }
    } else {
      // Without MOVEFILE_REPLACE_EXISTING: a file that another program
      // created meanwhile is not overwritten.
      DWORD err = with_retries([&] { return ::MoveFileExW(tmp, target, MOVEFILE_WRITE_THROUGH) != 0; });
      if (err == 0) temp_gone = true;
      else if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)
        result = fail(Errc::exists, "created by another program meanwhile");
      else
        result = from_win32(err);
    }
  }
  if (!temp_gone) {
    if (inject("remove", temp_path_)) {
      result.leftover = temp_path_;
      result.leftover_reason = "injected failure of remove";
    } else if (DWORD err = with_retries([&] { return ::DeleteFileW(tmp) != 0; });
               err != 0 && err != ERROR_FILE_NOT_FOUND) {
      result.leftover = temp_path_;
      result.leftover_reason = system_message(err);
    }
  }
  return result;
}

}  // namespace corvane::platform
