// What the benchmark programs share: the quantiles of a sample and the
// parsing of counts from the command line.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

namespace corvane::bench {

// The q-quantile of `v` (0 the minimum, 0.5 the median, 1 the maximum),
// interpolated linearly between neighbouring values; 0 for no values.
inline double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  double pos = q * static_cast<double>(v.size() - 1);
  std::size_t lo = static_cast<std::size_t>(pos);
  std::size_t hi = std::min(lo + 1, v.size() - 1);
  double frac = pos - static_cast<double>(lo);
  return v[lo] * (1 - frac) + v[hi] * frac;
}

// `s` as a count (a whole number, 0 or more), or nothing.
inline std::optional<long> parse_count(const char* s) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || v < 0) return std::nullopt;
  return v;
}

}  // namespace corvane::bench
