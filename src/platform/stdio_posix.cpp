// The standard descriptors on POSIX systems.
#include "platform/stdio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fs_detail.hpp"

namespace corvane::platform {

Status open_closed_standard_streams() {
  static constexpr const char* names[] = {"standard input", "standard output", "standard error"};
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Descriptors below `fd` are open, so the lowest free one is `fd`
    // itself. Not close-on-exec: the client corvane starts inherits it as
    // the stream it lacked too.
    const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got < 0)
      return fail(Errc::other, std::string(names[fd]) + " is closed and /dev/null cannot be opened for it: " +
                                   detail::system_error_text(static_cast<std::uint32_t>(errno)));
    if (got != fd) {
      // Another descriptor was free below it after all: nothing else runs
      // yet, so this is not to be.
      ::close(got);
      return fail(Errc::other, std::string(names[fd]) + " is closed and cannot be given /dev/null");
    }
  }
  return {};
}

}  // namespace corvane::platform
