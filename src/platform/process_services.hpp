// What the process as a whole is given by the system and changes about
// itself, apart from files (fs.hpp), the standard streams (console.hpp) and
// the client it starts (process.hpp): what an interruption does, the
// signals of failed writes, and the limit of descriptors. The program's
// entry (run_main) calls the setters once, before anything runs; each
// changes process-wide state.
#pragma once

namespace corvane::platform {

// Makes an interruption of the process remove the temporary files that
// replace_file is writing, if any, before the process ends as the
// interruption would have ended it; a binding file is never touched. It
// installs process-wide handlers (see interrupt.hpp for the record they
// read).
//   POSIX: SIGINT, SIGTERM and SIGHUP (each unless it is ignored when this
//   is called: nohup's SIGHUP stays ignored); the async-signal-safe handler
//   unlinks each file and raises the signal again.
//   Windows: the console control handler (Ctrl+C, Ctrl+Break, closing the
//   console), which runs on a thread of its own.
void install_interrupt_cleanup();

// Makes a write to a pipe that nobody reads any more, and one beyond the
// file-size limit, fail with an error that corvane reports (EPIPE, EFBIG)
// instead of ending the process by a signal (SIGPIPE, SIGXFSZ) in the middle
// of a binding file or before the rest of the trees are bound. POSIX; on
// Windows, where such writes only fail, it does nothing. The client that
// corvane starts gets both signals back at their defaults.
void ignore_write_signals();

// Raises the process's soft limit of open descriptors to its hard limit
// (POSIX; nothing on Windows, where handles are not scarce), so that more
// walking threads fit.
void raise_descriptor_limit();

}  // namespace corvane::platform
