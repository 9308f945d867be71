// The standard handles on Windows.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/fs_detail.hpp"
#include "platform/stdio.hpp"

namespace corvane::platform {

namespace {

// Whether `h`, the standard handle `id`, is one that the process can use:
// a file, a pipe or a character device (a console, NUL). A handle value
// that names nothing (the parent gave a handle of its own that was not
// inherited, or none at all) is not: the C runtime took such a stream for
// one without a handle at its start, and its writes fail. Nor is an output
// that is a disk file which a null write finds no handle of: what Wine
// gives a program started with a closed host descriptor (a file of its
// own, opened for reading). A null write changes nothing in a file.
bool usable(DWORD id, HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  const DWORD type = ::GetFileType(h);
  if (type == FILE_TYPE_UNKNOWN) return false;
  if (id == STD_INPUT_HANDLE || type != FILE_TYPE_DISK) return true;
  DWORD written = 0;
  return ::WriteFile(h, "", 0, &written, nullptr) || ::GetLastError() != ERROR_INVALID_HANDLE;
}

Status failure(const char* stream, const char* what, DWORD err) {
  return fail(Errc::other, std::string(stream) + " has no handle and " + what + ": " + detail::system_error_text(err));
}

}  // namespace

Status open_closed_standard_streams() {
  struct StandardStream {
    DWORD id;
    int fd;
    std::FILE* stream;
    const char* name;
  };
  const StandardStream streams[] = {
      {STD_INPUT_HANDLE, 0, stdin, "standard input"},
      {STD_OUTPUT_HANDLE, 1, stdout, "standard output"},
      {STD_ERROR_HANDLE, 2, stderr, "standard error"},
  };
  for (const StandardStream& s : streams) {
    if (usable(s.id, ::GetStdHandle(s.id))) continue;
    const bool input = s.id == STD_INPUT_HANDLE;
    // Inheritable: the client that corvane starts gets it as its own.
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    const HANDLE nul = ::CreateFileW(L"NUL", input ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inheritable, OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE) return failure(s.name, "NUL cannot be opened for it", ::GetLastError());
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(nul), input ? _O_RDONLY : _O_WRONLY);
    if (fd < 0) {
      const DWORD err = ::GetLastError();
      ::CloseHandle(nul);
      return failure(s.name, "the C runtime cannot take NUL for it", err);
    }
    // Under the stream's own descriptor (which the C runtime holds without
    // a handle, or with the unusable one), and the stream made to use that
    // descriptor again: the runtime marked it as having none.
    if (fd != s.fd) {
      const bool moved = ::_dup2(fd, s.fd) == 0;
      const DWORD err = ::GetLastError();
      ::_close(fd);
      if (!moved) return failure(s.name, "the C runtime cannot take NUL for it", err);
    }
    s.stream->_file = s.fd;
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(s.fd));
    if (!::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) || !::SetStdHandle(s.id, h))
      return failure(s.name, "NUL cannot be made its handle", ::GetLastError());
  }
  return {};
}

}  // namespace corvane::platform
