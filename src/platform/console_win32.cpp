// Standard streams on Windows.
#include "platform/console.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <initializer_list>
#include <string_view>
#include <utility>

#include "platform/command_line.hpp"
#include "platform/wide_win32.hpp"

namespace corvane::platform {

namespace {

// Whether `f` is a console now: GetConsoleMode succeeds on a console's
// handle and on nothing else (not on NUL, a character device too).
bool console_now(std::FILE* f) {
  const HANDLE h = static_cast<HANDLE>(stream_handle(f));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && ::GetConsoleMode(h, &mode) != 0;
}

// Standard output's and error's answer, found once by
// setup_standard_streams: every line written asks, and under Wine each
// question is a round trip to its server. -1: not found yet.
int stdout_console = -1;
int stderr_console = -1;

}  // namespace

void* stream_handle(std::FILE* f) {
  const int fd = ::_fileno(f);
  return fd >= 0 ? reinterpret_cast<HANDLE>(::_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
}

void setup_standard_streams() {
  // Text mode, whatever the C runtime was told at start: each "\n" that
  // corvane writes reaches a file, a pipe or the console as CR LF.
  // A process started without standard handles has no descriptor to set.
  for (std::FILE* f : {stdout, stderr}) {
    const int fd = ::_fileno(f);
    if (fd >= 0) (void)::_setmode(fd, _O_TEXT);
  }
  stdout_console = console_now(stdout);
  stderr_console = console_now(stderr);
  // Buffered unless a console shows each line at once. The C runtime
  // buffers nothing that is a character device, NUL included, and would
  // then ask at every byte whether it is a console.
  if (!stdout_console) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
}

bool is_console(std::FILE* f) {
  if (f == stdout && stdout_console >= 0) return stdout_console != 0;
  if (f == stderr && stderr_console >= 0) return stderr_console != 0;
  return console_now(f);
}

std::vector<std::string> program_arguments(int argc, char** argv, std::vector<std::size_t>& unrepresentable) {
  // From the wide command line, in UTF-8: argv, which the C runtime made in
  // the ANSI code page with best-fit conversion, would hold a look-alike or
  // "?" for a character that the code page lacks (a different path), and in
  // a double-byte code page bytes that code working on UTF-8 would misread.
  // Split as the C runtime splits it (command_line.hpp): loading SHELL32
  // for CommandLineToArgvW alone costs the process megabytes.
  (void)argc;
  (void)argv;
  const std::vector<std::wstring> wargv = split_command_line(std::wstring_view(::GetCommandLineW()));
  std::vector<std::string> args;
  for (std::size_t i = 1; i < wargv.size(); ++i) {
    std::string arg;
    // A lone surrogate: no UTF-8 spells it, and no file has such a name
    // that corvane could reach by it.
    if (!append_utf8(wargv[i], arg)) {
      arg.assign(1, '?');
      unrepresentable.push_back(args.size());
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace corvane::platform
