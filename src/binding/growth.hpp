// When the walk starts more threads: the rule alone, a function of the
// samples that the scheduler takes, so that it can be told any samples.
//
// With the default jobs the calling thread takes a sample every
// growth_period: the processor time the process used since the last one
// against what its threads could have used. A walk whose threads used less
// than half of it waits on its listings rather than computing (a network
// share, a cold disk), and more threads keep more listings under way: as
// many again are started, up to the most that the run allows. None are
// while a worker is short of work, or while much output is held back for
// ordering (threads that wait for their output to be told use no processor
// time either).
#pragma once

#include <chrono>

namespace corvane {

inline constexpr std::chrono::milliseconds growth_period{10};

struct GrowthSample {
  double wall_seconds = 0;  // since the previous sample
  double cpu_seconds = 0;   // processor time that the process used meanwhile
  unsigned threads = 0;     // walking threads meanwhile, the calling one included
  unsigned idle = 0;        // workers waiting for work now
  bool held_back = false;   // much output is held back for ordering now
};

// How many threads to start after `sample`, when at most `most` may walk.
unsigned threads_to_add(const GrowthSample& sample, unsigned most);

}  // namespace corvane
