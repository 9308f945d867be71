// What the fuzz targets do when a property fails: say which, show the
// input, and abort, so that libFuzzer keeps the input as a crash and the
// corpus replay fails.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace corvane::fuzz {

inline void print_escaped(std::string_view bytes) {
  std::fputc('"', stderr);
  for (unsigned char c : bytes) {
    if (c == '\\' || c == '"') std::fprintf(stderr, "\\%c", c);
    else if (c >= 0x20 && c < 0x7f) std::fputc(c, stderr);
    else std::fprintf(stderr, "\\x%02x", c);
  }
  std::fputc('"', stderr);
}

[[noreturn]] inline void violated(const char* property, std::string_view input, std::string_view detail = {}) {
  std::fprintf(stderr, "property violated: %s\ninput: ", property);
  print_escaped(input);
  if (!detail.empty()) {
    std::fprintf(stderr, "\ndetail: ");
    print_escaped(detail);
  }
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace corvane::fuzz
