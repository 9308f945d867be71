#include "binding/name_order.hpp"

#include <cstdint>

namespace corvane {

namespace {

char32_t upper(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 0x20 : c;
  if (c < 0x100) {
    if (c >= 0xe0 && c <= 0xfe && c != 0xf7) return c - 0x20;
    if (c == 0xff) return 0x178;
    if (c == 0xb5) return 0x39c;
    return c;
  }
  if (c < 0x180) {
    // Latin Extended-A: pairs of capital and small letter, the small one
    // odd up to U+0137 and from U+014A, even in between and from U+0179.
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x178 || c == 0x17f) return c;
    const bool small_odd = c <= 0x137 || (c >= 0x14a && c <= 0x177);
    return (c % 2 == 1) == small_odd ? c - 1 : c;
  }
  if (c >= 0x3ac && c <= 0x3ce) {  // Greek
    if (c >= 0x3b1 && c <= 0x3cb) return c == 0x3c2 ? 0x3a3 : c - 0x20;
    if (c == 0x3ac) return 0x386;
    if (c >= 0x3ad && c <= 0x3af) return c - 0x25;
    if (c == 0x3cc) return 0x38c;
    if (c >= 0x3cd) return c - 0x3f;
    return c;
  }
  if (c >= 0x430 && c <= 0x45f) return c <= 0x44f ? c - 0x20 : c - 0x50;  // Cyrillic
  if (c >= 0xff41 && c <= 0xff5a) return c - 0x20;                       // full-width Latin
  return c;
}

// The UTF-16 code units of a name's upper-cased form, one at a time.
class Units {
 public:
  Units(std::string_view s, std::size_t from) : s_(s), at_(from) {}

  // The next code unit, or -1 at the end.
  std::int32_t next() {
    if (low_ != 0) {
      const std::int32_t u = low_;
      low_ = 0;
      return u;
    }
    if (at_ >= s_.size()) return -1;
    const char32_t c = upper(decode());
    if (c < 0x10000) return static_cast<std::int32_t>(c);
    low_ = static_cast<std::int32_t>(0xdc00 + ((c - 0x10000) & 0x3ff));
    return static_cast<std::int32_t>(0xd800 + ((c - 0x10000) >> 10));
  }

 private:
  // The character at at_, which moves past it. A byte that begins no
  // well-formed sequence stands alone, above every surrogate's high half.
  char32_t decode() {
    const auto b0 = static_cast<unsigned char>(s_[at_]);
    if (b0 < 0x80) {
      ++at_;
      return b0;
    }
    const std::size_t n = b0 >= 0xf0 && b0 <= 0xf4 ? 4 : b0 >= 0xe0 ? 3 : b0 >= 0xc2 && b0 < 0xe0 ? 2 : 0;
    char32_t c = n == 4 ? b0 & 0x07 : n == 3 ? b0 & 0x0f : b0 & 0x1f;
    bool ok = n != 0 && at_ + n <= s_.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto b = static_cast<unsigned char>(s_[at_ + k]);
      ok = (b & 0xc0) == 0x80;
      c = (c << 6) | (b & 0x3f);
    }
    ok = ok && !(n == 3 && (c < 0x800 || (c >= 0xd800 && c <= 0xdfff))) && !(n == 4 && (c < 0x10000 || c > 0x10ffff));
    if (!ok) {
      ++at_;
      return 0xdc00 + b0;  // a lone low surrogate's place: no character of a valid name
    }
    at_ += n;
    return c;
  }

  std::string_view s_;
  std::size_t at_;
  std::int32_t low_ = 0;
};

}  // namespace

bool name_before(std::string_view a, std::string_view b) {
  // What the two share byte for byte they share as characters up to the
  // start of the character in which they differ: compared from there.
  std::size_t i = 0;
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) return a.size() < b.size();
  const auto lead = [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; };
  while (i > 0 && (!lead(a[i]) || !lead(b[i]))) --i;
  Units ua(a, i), ub(b, i);
  for (;;) {
    const std::int32_t x = ua.next(), y = ub.next();
    if (x != y) return x < y;
    if (x < 0) break;
  }
  // Alike but for letter case: by code point.
  return a < b;
}

}  // namespace corvane
