// Standard streams on Windows.
#include "platform/console.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <initializer_list>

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

void ignore_write_signals() {}

std::vector<std::string> program_arguments(int argc, char** argv, std::vector<std::size_t>& unrepresentable) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The C runtime made argv from the wide command line with best-fit
  // conversion, which turns a character outside the ANSI code page into a
  // look-alike or "?": a different path. Find such arguments in the wide
  // command line. Under a UTF-8 code page every argument can be spelled.
  if (::GetACP() == CP_UTF8) return args;
  int wargc = 0;
  LPWSTR* wargv = ::CommandLineToArgvW(::GetCommandLineW(), &wargc);
  if (wargv && wargc == argc) {
    for (int i = 1; i < wargc; ++i) {
      BOOL used_default = FALSE;
      int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wargv[i], -1, nullptr, 0, nullptr, &used_default);
      if (n == 0 || used_default) unrepresentable.push_back(static_cast<std::size_t>(i - 1));
    }
  }
  if (wargv) ::LocalFree(wargv);
  return args;
}

}  // namespace corvane::platform
