// The splitting of a Windows command line into arguments by the C
// runtime's rules, as the runtime of every program started from it does
// (the fake client's and the system's included), without SHELL32's
// CommandLineToArgvW. Only space, tab, double quote and backslash mean
// anything, so the same code splits wide text and (for the tests) bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// The arguments of `line`, the program's name first:
// - the name runs to the first space or tab outside double quotes; its
//   quotes are taken out and its backslashes kept;
// - then arguments are separated by spaces and tabs outside quotes; a
//   double quote begins or ends a quoted part; 2n backslashes before a
//   double quote are n backslashes and the quote does that, 2n + 1 are n
//   and a double quote of the argument; inside a quoted part two double
//   quotes are one of the argument; backslashes before anything else are
//   themselves.
template <class Char>
std::vector<std::basic_string<Char>> split_command_line(std::basic_string_view<Char> line) {
  std::vector<std::basic_string<Char>> args;
  const auto blank = [](Char c) { return c == Char(' ') || c == Char('\t'); };
  std::size_t i = 0;
  std::basic_string<Char> name;
  bool quoted = false;
  for (; i < line.size(); ++i) {
    const Char c = line[i];
    if (c == Char('"')) {
      quoted = !quoted;
      continue;
    }
    if (!quoted && blank(c)) break;
    name += c;
  }
  args.push_back(std::move(name));
  for (;;) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::basic_string<Char> arg;
    quoted = false;
    while (i < line.size()) {
      std::size_t slashes = 0;
      while (i < line.size() && line[i] == Char('\\')) ++slashes, ++i;
      if (i < line.size() && line[i] == Char('"')) {
        arg.append(slashes / 2, Char('\\'));
        if (slashes % 2 == 1) {
          arg += Char('"');
        } else if (quoted && i + 1 < line.size() && line[i + 1] == Char('"')) {
          arg += Char('"');
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
        continue;
      }
      arg.append(slashes, Char('\\'));
      if (i >= line.size() || (!quoted && blank(line[i]))) break;
      arg += line[i++];
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace corvane::platform
