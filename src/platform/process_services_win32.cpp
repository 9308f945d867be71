// The process's own settings on Windows (the interruption's handler is in
// interrupt_win32.cpp, with the record it reads): a failed write only fails,
// and handles are not scarce, so there is nothing to change.
#include "platform/process_services.hpp"

namespace corvane::platform {

void ignore_write_signals() {}

void raise_descriptor_limit() {}

}  // namespace corvane::platform
