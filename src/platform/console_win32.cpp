// Standard streams on Windows.
#include "platform/console.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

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

}  // namespace corvane::platform
