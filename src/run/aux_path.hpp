// The SCC_Aux_Path value of a run, in the text of the binding files.
#pragma once

#include <string>

#include "binding/binder.hpp"

namespace corvane {

// Sets `settings`' SCC_Aux_Path values from the connection values:
// "Q9SCC#port##user##client" in double quotes, spelled in the binding files'
// code page (Windows: the ANSI code page, as the section names are; POSIX:
// the bytes given) for files without a byte-order mark, and in UTF-8 for
// those that begin with a UTF-8 one. When the code page cannot spell a
// value, sets nothing and returns the message that refuses it, naming it:
// Visual Studio would hand the plug-in something else than what was given.
// Empty on success.
std::string set_aux_path_value(const std::string& port, const std::string& user, const std::string& client,
                               BindSettings& settings);

}  // namespace corvane
