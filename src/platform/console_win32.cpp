// Standard streams on Windows.
#include "platform/console.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <initializer_list>
#include <string_view>
#include <utility>

#include "platform/wide_win32.hpp"

namespace corvane::platform {

void setup_standard_streams() {
  // Text mode, whatever the C runtime was told at start: each "\n" that
  // corvane writes reaches a file, a pipe or the console as CR LF.
  // A process started without standard handles has no descriptor to set.
  for (std::FILE* f : {stdout, stderr}) {
    const int fd = ::_fileno(f);
    if (fd >= 0) (void)::_setmode(fd, _O_TEXT);
  }
  if (::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_CHAR)
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
}

bool is_console(std::FILE* f) {
  const int fd = ::_fileno(f);
  const HANDLE h = fd >= 0 ? reinterpret_cast<HANDLE>(::_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && ::GetFileType(h) == FILE_TYPE_CHAR &&
         ::GetConsoleMode(h, &mode) != 0;
}

std::vector<std::string> program_arguments(int argc, char** argv, std::vector<std::size_t>& unrepresentable) {
  // From the wide command line, in UTF-8: argv, which the C runtime made in
  // the ANSI code page with best-fit conversion, would hold a look-alike or
  // "?" for a character that the code page lacks (a different path), and in
  // a double-byte code page bytes that code working on UTF-8 would misread.
  // The C runtime's own splitting is what CommandLineToArgvW does too.
  int wargc = 0;
  LPWSTR* wargv = ::CommandLineToArgvW(::GetCommandLineW(), &wargc);
  std::vector<std::string> args;
  if (!wargv) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  for (int i = 1; i < wargc; ++i) {
    std::string arg;
    // A lone surrogate: no UTF-8 spells it, and no file has such a name
    // that corvane could reach by it.
    if (!append_utf8(std::wstring_view(wargv[i]), arg)) {
      arg.assign(1, '?');
      unrepresentable.push_back(args.size());
    }
    args.push_back(std::move(arg));
  }
  ::LocalFree(wargv);
  return args;
}

}  // namespace corvane::platform
