// Standard streams on POSIX systems.
#include "platform/console.hpp"

#include <unistd.h>

namespace corvane::platform {

void setup_standard_streams() {
  if (!::isatty(STDOUT_FILENO)) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
}

bool is_console(std::FILE* f) {
  const int fd = ::fileno(f);
  return fd >= 0 && ::isatty(fd);
}

std::vector<std::string> program_arguments(int argc, char** argv, std::vector<std::size_t>&) {
  // Arguments arrive as the bytes that were passed.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace corvane::platform
