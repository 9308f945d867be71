/*
 * Doubles the walking threads, up to `most`, or adds none.
 */
#include "engine/growth.hpp"

namespace corvane {

unsigned threads_to_add(const GrowthSample& s, unsigned most) {
  if (!s.times_known || s.threads == 0 || s.walking >= most || s.idle != 0 || s.held_back) return 0;
  const double could = s.wall_seconds * static_cast<double>(s.threads);
  const double blocked = could - s.running_seconds - s.runnable_seconds - s.own_wait_seconds;
  // Four threads over 10 ms could run 40: more than 20 must be blocked, at most 4 runnable.
  if (blocked <= 0.5 * could || s.runnable_seconds > 0.1 * could) return 0;
  const unsigned room = most - s.walking;
  return s.walking < room ? s.walking : room;
}

}  // namespace corvane
