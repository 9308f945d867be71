// The three standard streams as the process was started with them.
#pragma once

#include "platform/status.hpp"

namespace corvane::platform {

// Gives every standard stream that the process was started without the
// null device, so that no file that corvane opens later takes its place:
// a progress or error line would otherwise be written into that file (a
// binding file, a temporary file), and a closed output would make every
// line fail. Called first thing, before anything is opened (the program's
// entry, run_main).
//   POSIX: a closed descriptor 0, 1 or 2 is opened on /dev/null (0 for
//   reading, 1 and 2 for writing), as hardened tools do; the C streams use
//   it from then on.
//   Windows: a standard handle that is absent (NULL, INVALID_HANDLE_VALUE)
//   or names no open file, pipe or character device is replaced by one on
//   NUL, both as the process's standard handle and under the C runtime's
//   stream, which had none.
// Fails, naming the stream and the system's reason, when the null device
// cannot be opened; then nothing should be opened either.
Status open_closed_standard_streams();

}  // namespace corvane::platform
