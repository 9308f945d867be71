// Allocations that fail inside the walk's workers: the k-th allocation made
// on any thread but the test's own throws std::bad_alloc, for every k until
// a run makes fewer. The process must never end for it; what is told is
// what one thread tells, less what the failures cost, plus the failures.
// A program of its own: it replaces the global operator new.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/tree_binder.hpp"
#include "platform/fs.hpp"
#include "events.hpp"
#include "hooks.hpp"
#include "support.hpp"

namespace {

std::atomic<bool> armed{false};
std::atomic<long> allocations{0};
std::atomic<long> fail_at{0};
std::thread::id test_thread;

void* allocate(std::size_t n) {
  if (armed.load(std::memory_order_relaxed) && std::this_thread::get_id() != test_thread &&
      allocations.fetch_add(1) + 1 == fail_at.load())
    throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> walk(const fs::path& root, unsigned jobs, platform::Hooks* hooks = nullptr) {
  BindSettings s;
  s.aux_path_value = "\"Q9SCC#p##u##c\"";
  s.mode = Mode::dry_run;
  s.jobs = jobs;
  testing::RecordedEvents events;
  TreeBinder binder(platform::FileSystem(hooks), std::move(s), events);
  binder.bind_tree(root.string(), root.string().size());
  return std::move(events.lines);
}

bool is_out_of_memory(const std::string& line) {
  return line.rfind("failure ", 0) == 0 && line.find(": out of memory") != std::string::npos;
}

TEST(WorkerAllocations, EachOneThatFailsIsReportedAtItsDirectoryAndTheRunGoesOn) {
  testing::ScratchDir root("worker-alloc");
  // Wide enough at every level for the workers to take from it.
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b)
      for (int c = 0; c < 3; ++c)
        testing::write_file(root / ("a" + std::to_string(a)) / ("b" + std::to_string(b)) / ("c" + std::to_string(c)) /
                                ("P" + std::to_string(c) + ".sln"),
                            "");
  test_thread = std::this_thread::get_id();
  const std::vector<std::string> expected = walk(root.path(), 1);
  ASSERT_GT(expected.size(), 50u);
  long k = 1;
  long reported = 0;
  // How many threads take part is the scheduler's: the run ends after three
  // runs in a row whose workers made fewer than k allocations.
  int short_runs = 0;
  for (; k < 20000; ++k) {
    allocations = 0;
    fail_at = k;
    // Listings that take a while, so that the workers find work to take
    // also on a busy machine, where the calling thread could otherwise
    // walk the whole tree before any worker runs.
    testing::ShuffledListings slow(static_cast<unsigned>(k));
    armed = true;
    std::vector<std::string> got = walk(root.path(), 4, &slow);
    armed = false;
    const bool reached = allocations.load() >= k;
    // Less what the failure cost: what is left is in one thread's order.
    std::vector<std::string> rest;
    for (const std::string& l : got) {
      if (is_out_of_memory(l)) ++reported;
      else rest.push_back(l);
    }
    auto at = expected.begin();
    for (const std::string& l : rest) {
      at = std::find(at, expected.end(), l);
      ASSERT_NE(at, expected.end()) << "allocation " << k << ": told out of order or not at all by one thread: " << l;
      ++at;
    }
    short_runs = reached ? 0 : short_runs + 1;
    if (short_runs == 3) break;  // no worker made k allocations: every one has failed once
  }
  EXPECT_GT(k, 20) << "the workers made almost no allocations: were there any?";
  EXPECT_GT(reported, 0) << "no failed allocation was ever reported";
  std::printf("figure: worker allocations failed one at a time: %ld, %ld reported as out of memory\n", k - 1, reported);
}

}  // namespace
}  // namespace corvane
