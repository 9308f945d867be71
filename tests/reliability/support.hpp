// Small helpers shared by the reliability tests.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace corvane::reliability {

// The name that replace_file gives its temporary file in a process of id
// `id`: "MSSCC~" and six base-36 digits.
inline std::string temp_name_of(unsigned long id) {
  static constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string name = "MSSCC~000000";
  for (std::size_t i = name.size(); i > 6; --i) {
    name[i - 1] = digits[id % 36];
    id /= 36;
  }
  return name;
}

// The id of a process that has ended and been waited for.
inline unsigned long dead_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return static_cast<unsigned long>(pid);
}

// A temporary file name whose process is gone.
inline std::string stale_temp_name() { return temp_name_of(dead_pid()); }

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
