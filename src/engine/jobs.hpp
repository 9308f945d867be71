// How many threads a run walks with, decided in one place for the program
// and for the benchmark that measures it.
#pragma once

#include "binding/binder.hpp"

namespace corvane {

// The default: one walking thread per processor that the process may run
// on (its affinity), at most this many...
inline constexpr unsigned max_default_jobs = 16;
// ... and more, up to this many, while the walk waits on its listings.
inline constexpr unsigned max_growing_jobs = 64;

// Sets the jobs of `settings` for a run that asks for `asked` threads (0:
// the default), as many of them as the process's descriptors allow, and
// the directory budget that they share.
void choose_jobs(BindSettings& settings, unsigned asked);

}  // namespace corvane
