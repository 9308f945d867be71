// Standard streams on Windows.
#include "platform/console.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace corvane::platform {

void setup_standard_streams() {
  // Text mode, whatever the C runtime was told at start: each "\n" that
  // corvane writes reaches a file, a pipe or the console as CR LF.
  (void)::_setmode(::_fileno(stdout), _O_TEXT);
  (void)::_setmode(::_fileno(stderr), _O_TEXT);
  if (::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_CHAR)
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
}

}  // namespace corvane::platform
