// The process's standard streams, set up for corvane's output.
#pragma once

#include <cstdio>

namespace corvane::platform {

// Makes standard output fully buffered when it is not an interactive
// console, and leaves text-mode line ends as the platform has them.
void setup_standard_streams();

}  // namespace corvane::platform
