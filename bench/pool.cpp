// The naive pool that corvane's parallel walk is held against: N threads
// around one shared queue of directories under one lock, each directory's
// work as bench/minwalk.hpp does it (the same matching and binding-file
// reads as corvane), and no ordering: each thread prints its own lines.
//
//   corvane_pool [-j N] [--sleep-ns N] ROOT...
//
//   -j N          the threads of the pool (default 15)
//   --sleep-ns N  each listing first sleeps (sleep_for) N nanoseconds, as
//                 the listing latency of corvane_latency does
//
// Exits 2 when something could not be opened or read (each such failure is
// printed on standard error), 0 otherwise.
#include "minwalk.hpp"

namespace {

using namespace minwalk;

// The naive pool: one queue under one lock; the walk ends when the queue is
// empty and no thread is walking.
class Pool {
 public:
  explicit Pool(std::vector<Task> roots) : queue_(std::move(roots)) {}

  void run(unsigned threads) {
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i) workers.emplace_back([this] { work(); });
    for (std::thread& w : workers) w.join();
  }

 private:
  void work() {
    Output out;
    std::vector<char> listing(32768);
    std::vector<Task> found;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return !queue_.empty() || busy_ == 0; });
      if (queue_.empty()) break;
      Task t = std::move(queue_.back());
      queue_.pop_back();
      ++busy_;
      lock.unlock();
      walk_one(std::move(t), found, out, listing);
      lock.lock();
      --busy_;
      for (Task& f : found) queue_.push_back(std::move(f));
      const bool more = found.size() > 1;
      found.clear();
      if (busy_ == 0 && queue_.empty()) ready_.notify_all();
      else if (more) ready_.notify_all();
      else if (!queue_.empty()) ready_.notify_one();
    }
    ready_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Task> queue_;
  unsigned busy_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  unsigned jobs = 15;
  std::vector<Task> roots;
  if (!parse_arguments(argc, argv, "corvane_pool", &jobs, roots)) return 1;
  Pool(std::move(roots)).run(jobs);
  std::fflush(stdout);
  return failed ? 2 : 0;
}
