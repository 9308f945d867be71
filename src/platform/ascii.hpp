// The letters of ASCII, the only ones that corvane folds or tests: a
// profile reader, the patterns and a drive letter know no others. Pure; for
// every layer.
#pragma once

namespace corvane::platform {

constexpr bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// `c` in lower case when it is an ASCII capital; any other byte as it is.
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace corvane::platform
