// Standard streams on POSIX systems.
#include "platform/console.hpp"

#include <unistd.h>

namespace corvane::platform {

void setup_standard_streams() {
  if (!::isatty(STDOUT_FILENO)) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
}

}  // namespace corvane::platform
