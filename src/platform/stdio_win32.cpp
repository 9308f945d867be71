// The standard handles on Windows.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "platform/fs_detail.hpp"
#include "platform/stdio.hpp"

namespace corvane::platform {

namespace {

// Whether `h` is a standard handle that the process can use: a file, a pipe
// or a character device (a console, NUL). A handle value that names nothing
// (the parent gave one of its own that was not inherited, or none at all)
// or something else is not; the C runtime took such a stream for one
// without a handle at its start, and its writes fail.
bool usable(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  return ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

Status open_closed_standard_streams() {
  struct StandardStream {
    DWORD id;
    std::FILE* stream;
    const char* name;
  };
  const StandardStream streams[] = {
      {STD_INPUT_HANDLE, stdin, "standard input"},
      {STD_OUTPUT_HANDLE, stdout, "standard output"},
      {STD_ERROR_HANDLE, stderr, "standard error"},
  };
  for (const StandardStream& s : streams) {
    if (usable(::GetStdHandle(s.id))) continue;
    const bool input = s.id == STD_INPUT_HANDLE;
    // The C stream is opened anew on NUL (the runtime gave it no handle at
    // its start, and none can be put under it now), and its handle becomes
    // the process's standard handle, which what the program starts
    // inherits: so it must be inheritable.
    if (std::freopen("NUL", input ? "r" : "w", s.stream) == nullptr)
      return fail(Errc::other, std::string(s.name) + " has no handle and NUL cannot be opened for it: " +
                                   detail::system_error_text(::GetLastError()));
    const int fd = ::_fileno(s.stream);
    const HANDLE h = fd >= 0 ? reinterpret_cast<HANDLE>(::_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
    if (!usable(h) || !::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) ||
        !::SetStdHandle(s.id, h))
      return fail(Errc::other, std::string(s.name) + " has no handle and cannot be given one on NUL: " +
                                   detail::system_error_text(::GetLastError()));
  }
  return {};
}

}  // namespace corvane::platform
