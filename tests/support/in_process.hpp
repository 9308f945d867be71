// corvane's run in this process, above the core: its output caught in
// temporary files, through the file-system object the test gives it.
#pragma once

#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "support.hpp"

namespace corvane::testing {

// corvane's run with `args` (after the program name) in this process,
// through `fs`, its output caught.
RunResult run_in_process(const std::vector<std::string>& args,
                         const platform::FileSystem& fs = platform::FileSystem());

}  // namespace corvane::testing
