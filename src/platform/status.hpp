// Results of operations that can fail: errors are values, never exceptions.
#pragma once

#include <string>
#include <utility>

namespace corvane {

enum class Errc {
  ok,
  not_found,      // the path names nothing
  not_directory,  // the path names something that is not a directory
  not_regular,    // the path names something that is not a regular file
  exists,         // the path already names something
  skipped,        // not done on purpose, and no failure: a directory that turned into a link or is a mount
                  // point, a stale temporary file that this user may not remove
  too_large,      // a file too large to be read whole
  read_only,      // a file that may not be changed (its attribute, its permission bits, or this user's rights)
  interrupted,    // not done because the process is being interrupted (it ends at once): no failure to tell
  other,          // anything else; `reason` carries the system's text
};

struct Status {
  Errc code = Errc::ok;
  std::string reason;
  // A temporary file that an operation could not remove after a failure or a
  // success, and why. Empty when nothing was left behind.
  std::string leftover;
  std::string leftover_reason;

  // Whether the operation was done.
  bool ok() const { return code == Errc::ok; }
  // Whether it went wrong in a way that is to be told: not done, and neither
  // skipped (a directory passed over on purpose) nor stopped by the
  // interruption (the process ends before anything more is told). What
  // callers report is decided by this alone.
  bool failed() const { return code != Errc::ok && code != Errc::skipped && code != Errc::interrupted; }
};

inline Status fail(Errc code, std::string reason) {
  Status s;
  s.code = code;
  s.reason = std::move(reason);
  return s;
}

// The failure of a change to a file that may not be changed.
inline Status read_only() { return fail(Errc::read_only, "read-only"); }

}  // namespace corvane
