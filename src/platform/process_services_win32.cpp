// The process's own settings and limits on Windows (the interruption's
// handler is in interrupt_win32.cpp, with the record it reads): a failed
// write only fails, and handles are not scarce, so there is nothing to
// change.
#include "platform/process_services.hpp"

#include <windows.h>

#include <cstdint>

namespace corvane::platform {

void ignore_write_signals() {}

void raise_descriptor_limit() {}

// Handles are not a scarce resource: a process may hold millions, and each
// walking thread holds only the directories of its current path.
unsigned usable_jobs(unsigned wanted) { return wanted == 0 ? 1 : wanted; }

std::size_t directory_budget(unsigned) { return 0; }

bool directories_have_budget() { return false; }

// Windows tells a thread's processor time (by the clock tick) but not the
// time it waited for a processor: the walk does not grow past the
// processors there.
std::uint64_t current_thread_id() { return 0; }

bool thread_times(std::uint64_t, ThreadTimes&) { return false; }

unsigned usable_processors() {
  DWORD_PTR process = 0, system = 0;
  // Within the process's processor group: a process that spans several
  // gets both masks 0, and then every processor the system reports.
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned n = 0;
    for (; process != 0; process &= process - 1) ++n;
    return n;
  }
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

}  // namespace corvane::platform
