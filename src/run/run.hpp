// The run sequence: the command line, the usage text, and which trees are
// walked in which order.
#pragma once

#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "run/console_events.hpp"

namespace corvane {

// Runs corvane with `args` (the arguments after the program's name) and
// returns the exit status: 0 when everything asked for was done, 1 for a
// command line that cannot be run, 2 when anything failed, 3 when a check
// found binding files that a run would change.
int run(const std::vector<std::string>& args, Streams streams, const platform::FileSystem& fs);

// The program's entry, on the process's own streams and file system.
int run_main(int argc, char** argv);

}  // namespace corvane
