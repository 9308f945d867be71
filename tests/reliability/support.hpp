// Small helpers shared by the reliability tests.
#pragma once

#include <cstdio>
#include <string>

namespace corvane::reliability {

// A name of the temporary form that no run holds: a later run takes a
// file of that name for one that a killed run left behind.
inline std::string stale_temp_name() { return "MSSCC~0STALE"; }

// Everything written to `f` so far.
inline std::string read_stream(std::FILE* f) {
  std::string s;
  std::rewind(f);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

}  // namespace corvane::reliability
