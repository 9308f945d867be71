// Hooks of the platform layer for the test suites (platform/hooks.hpp):
// the countdown that fails the k-th operation, the meddler that changes
// the tree at an exact moment, and listings that take a random while. All
// of them may be told from every walking thread at once. Header and source
// build for Windows too.
#pragma once

#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hooks.hpp"

namespace corvane::testing {

using platform::Op;

// The `fail_at`-th operation (1-based; 0 never) fails, and the hooks keep
// which operation that was and the path it concerned: the directory opened
// or listed, the file read, replaced or removed, or the temporary file that
// could not be removed. `calls` counts every operation told.
class Countdown : public platform::Hooks {
 public:
  explicit Countdown(long fail_at = 0) : fail_at(fail_at) {}
  bool before(Op op, std::string_view path) override;

  long fail_at;
  long calls = 0;
  std::string failed_op;  // its op_name
  std::string failed_path;

 private:
  std::mutex mutex_;
};

// Runs chosen actions at chosen operations of a run, each once, on
// whichever thread reaches it first, and fails nothing. An action is
// given by the operation and its exact path, or by the operation alone.
class Meddler : public platform::Hooks {
 public:
  void at(Op op, std::string path, std::function<void()> act);
  void at_every(Op op, std::function<void(std::string_view path)> act);
  bool before(Op op, std::string_view path) override;

  // The actions given with a path that the run never came to, as
  // "<op> of <path>".
  std::vector<std::string> not_done() const;

 private:
  struct Action {
    Op op;
    std::string path;
    std::function<void()> act;
    bool done;
  };
  struct Every {
    Op op;
    std::function<void(std::string_view)> act;
  };
  mutable std::mutex lock_;
  std::vector<Action> actions_;
  std::vector<Every> every_;
};

// Listings that take a random while (up to 400 µs), so that the workers
// finish them in a shuffled order, and failures of the opening or listing
// of chosen directories, whatever thread meets them.
class ShuffledListings : public platform::Hooks {
 public:
  explicit ShuffledListings(unsigned seed) : rng_(seed) {}
  std::vector<std::string> fail_paths;
  bool before(Op op, std::string_view path) override;

 private:
  std::mutex mutex_;
  std::mt19937 rng_;
};

}  // namespace corvane::testing
