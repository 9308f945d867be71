// Fault injection for the file operations of the platform layer. Every
// operation that can fail asks the injector first; a test makes chosen
// operations fail as if the system had refused them. Production code passes
// none.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace corvane::platform {

class FaultInjector {
 public:
  virtual ~FaultInjector() = default;

  // Whether the operation `op` on `path` fails. Called from every thread
  // that walks.
  virtual bool should_fail(const char* op, std::string_view path) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls;
    if (calls != fail_at) return false;
    failed_op = op;
    failed_path.assign(path);
    return true;
  }

  // May change the temporary name that a replacement is about to try, as if
  // the random source had drawn another; called from every thread.
  virtual void choose_temp_name(std::string& /*name*/) {}

  // Countdown: the `fail_at`-th operation (1-based; 0 never) fails, and the
  // injector keeps which operation that was and the path it concerned: the
  // directory opened or listed, the file read, replaced or removed, or the
  // temporary file that could not be removed.
  long fail_at = 0;
  long calls = 0;
  std::string failed_op;
  std::string failed_path;

 private:
  std::mutex mutex_;
};

}  // namespace corvane::platform
