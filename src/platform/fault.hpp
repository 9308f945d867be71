// Countdown fault injection for the file operations of the platform layer.
// A test sets `fail_at` to k; the k-th operation that consults the injector
// then fails as if the system had refused it, and the injector keeps which
// operation that was and on which path. Production code passes none.
#pragma once

#include <string>
#include <string_view>

namespace corvane::platform {

struct FaultInjector {
  long fail_at = 0;  // 1-based number of the call to fail; 0 never fails
  long calls = 0;    // calls seen so far
  std::string failed_op;  // the operation that was made to fail
  // The path that the failure concerns: the directory listed, the binding
  // file read or replaced, or the temporary file that could not be removed.
  std::string failed_path;

  bool should_fail(const char* op, std::string_view path = {}) {
    ++calls;
    if (calls != fail_at) return false;
    failed_op = op;
    failed_path.assign(path);
    return true;
  }
};

}  // namespace corvane::platform
