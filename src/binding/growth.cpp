/*
 * Doubles a waiting walk's threads up to the limit, keeping no state between samples.
 */
#include "binding/growth.hpp"

namespace corvane {

unsigned threads_to_add(const GrowthSample& s, unsigned most) {
  if (s.threads >= most || s.idle != 0 || s.held_back) return 0;
  const bool waiting = s.cpu_seconds < 0.5 * s.wall_seconds * static_cast<double>(s.threads);
  if (!waiting) return 0;
  // Cannot wrap, as threads is below most here: 6 of 8 leaves 2.
  const unsigned room = most - s.threads;
  return s.threads < room ? s.threads : room;
}

}  // namespace corvane
