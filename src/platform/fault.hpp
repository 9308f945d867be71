// Countdown fault injection for the file operations of the platform layer.
// A test sets `fail_at` to k; the k-th operation that consults the injector
// then fails as if the system had refused it. Production code passes none.
#pragma once

#include <string>

namespace corvane::platform {

struct FaultInjector {
  long fail_at = 0;  // 1-based number of the call to fail; 0 never fails
  long calls = 0;    // calls seen so far
  std::string failed_op;  // the operation that was made to fail

  bool should_fail(const char* op) {
    ++calls;
    if (calls != fail_at) return false;
    failed_op = op;
    return true;
  }
};

}  // namespace corvane::platform
