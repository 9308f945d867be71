/*
 * Settles the thread counts first, since the directory budget is sized from the larger one.
 */
#include "engine/jobs.hpp"

#include <algorithm>

#include "platform/process_services.hpp"

namespace corvane {

void choose_jobs(BindSettings& settings, unsigned asked) {
  const unsigned processors = std::max(1u, platform::usable_processors());
  settings.jobs = platform::usable_jobs(asked != 0 ? asked : std::min(processors, max_default_jobs));
  // 0 rules growth out: a count was asked for, or no second job is usable.
  settings.most_jobs = asked == 0 && settings.jobs > 1 ? platform::usable_jobs(max_growing_jobs) : 0;
  settings.directory_budget = platform::directory_budget(std::max(settings.jobs, settings.most_jobs));
}

}  // namespace corvane
