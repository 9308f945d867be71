// The process's standard streams, set up for corvane's output.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace corvane::platform {

// Makes standard output fully buffered when it is not an interactive
// console (POSIX: a terminal; Windows: a handle on which GetConsoleMode
// succeeds, so NUL, a file and a pipe are buffered), and leaves text-mode
// line ends as the platform has them.
void setup_standard_streams();

// Whether `f` writes to an interactive console (a terminal), which shows
// each line as it is written, rather than to a file, a pipe or a device
// such as NUL. The one test of it: the buffering, the writing of text as
// characters (Windows) and the output's flushing all ask here. Standard
// output's and error's answer is found once, by setup_standard_streams.
bool is_console(std::FILE* f);

// The program's arguments after its name, in UTF-8 (Windows: from the wide
// command line; POSIX: the bytes as passed). `unrepresentable` receives the
// positions (in the result) of arguments that UTF-8 cannot spell (Windows:
// a lone surrogate), whose text therefore stands for something else than
// what the user typed.
std::vector<std::string> program_arguments(int argc, char** argv, std::vector<std::size_t>& unrepresentable);

}  // namespace corvane::platform
