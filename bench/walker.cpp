// The yardstick for corvane's walk on one thread: the work of each
// directory as bench/minwalk.hpp does it, one directory after another,
// depth first.
//
//   corvane_minwalk [--sleep-ns N] ROOT...
//
//   --sleep-ns N  each listing first sleeps (sleep_for) N nanoseconds, as
//                 the listing latency of corvane_latency does
//
// Exits 2 when something could not be opened or read (each such failure is
// printed on standard error), 0 otherwise.
#include "minwalk.hpp"

namespace {

using namespace minwalk;

void walk_alone(std::vector<Task> stack) {
  Output out;
  std::vector<char> listing(32768);
  std::vector<Task> found;
  while (!stack.empty()) {
    Task t = std::move(stack.back());
    stack.pop_back();
    walk_one(std::move(t), found, out, listing);
    for (Task& f : found) stack.push_back(std::move(f));
    found.clear();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Task> roots;
  if (!parse_arguments(argc, argv, "corvane_minwalk", nullptr, roots)) return 1;
  walk_alone(std::move(roots));
  std::fflush(stdout);
  return failed ? 2 : 0;
}
