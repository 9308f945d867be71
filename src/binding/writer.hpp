// The binding file writer: records the bindings of a directory's project
// files in that directory's MSSCCPRJ.SCC.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "run/state.hpp"

namespace corvane {

inline constexpr std::string_view binding_file_name = "MSSCCPRJ.SCC";

// The first bytes of a binding file that corvane creates: a fixed line and
// an empty one.
inline constexpr std::string_view binding_file_header = "SCC = This is a source code control file\r\n\r\n";

inline constexpr std::string_view project_name = "Tandrell Project";

// Records the binding of each file of `names` (project files of `dir`, in
// binding order) in dir's binding file: reads the file, creates it with
// its header when there is none, applies every binding in memory, and
// replaces the file at once, and only when its content changes. First
// removes those of `temp_files` (entries of `dir` named like replace_file's
// temporary files) that a killed corvane process left behind. Prints the
// progress lines and reports every failure.
void update_binding_file(RunState& st, const std::string& dir, std::span<const std::string_view> names,
                         std::span<const std::string_view> temp_files = {});

// Prints the progress line of the binding of `name` in `dir` and queues
// its two keys in st.work.updates.
void write_binding(RunState& st, const std::string& dir, std::string_view name);

}  // namespace corvane
