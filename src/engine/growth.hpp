// When the walk starts more threads: the rule alone, a function of the
// samples that the scheduler takes, so that it can be told any samples.
//
// With the default jobs the walk starts one thread per processor, and more
// only while the threads wait in the kernel on their listings (a network
// share, a cold disk): then more threads keep more listings under way. The
// calling thread takes a sample every growth_period: how the workers spent
// the time since the last one, as the system's scheduler counts it
// (platform::thread_times): on a processor, runnable but waiting for one,
// and the rest, less what they waited on corvane's own locks, blocked in
// the kernel. When more than half of their time was blocked there and
// almost none waited for a processor, as many threads again are started,
// up to the most that the run allows. Threads that wait for a processor
// (a machine busy with other work, an affinity of two processors) or for
// each other gain nothing from more threads: none are started then, none
// while a worker is short of work or much output is held back for ordering
// (threads waiting for their output to be told), and none where the system
// does not tell the times.
#pragma once

#include <chrono>

namespace corvane {

inline constexpr std::chrono::milliseconds growth_period{10};

struct GrowthSample {
  double wall_seconds = 0;      // since the previous sample
  unsigned threads = 0;         // workers sampled, that ran all that time
  bool times_known = false;     // the system told the times below
  double running_seconds = 0;   // their time on a processor, all together
  double runnable_seconds = 0;  // runnable, waiting for a processor
  double own_wait_seconds = 0;  // waiting on corvane's own locks and condition variables
  unsigned walking = 0;         // walking threads now, the calling one included
  unsigned idle = 0;            // workers waiting for work now
  bool held_back = false;       // much output is held back for ordering now
};

// How many threads to start after `sample`, when at most `most` may walk.
unsigned threads_to_add(const GrowthSample& sample, unsigned most);

}  // namespace corvane
