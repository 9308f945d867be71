// Text as corvane holds it and as the formats outside it spell it.
//
// Inside corvane every name and path is UTF-8, on Windows too: arguments
// come from the wide command line, listing names from the wide functions,
// and every path is turned into UTF-16 for the system. Only where a format
// is in the ANSI code page (the binding file's section names and connection
// values, the client's where output, standard output and error when they
// are a file or a pipe)
// is text converted, here. On POSIX names are bytes as the system has them
// and nothing is converted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace corvane::platform {

// Which bytes of a code page begin a two-byte character (932, 936, 949,
// 950). In such a code page the second byte may be an ASCII letter, "\",
// "]" or "=": only what a character of its own is counts as one. All false
// for a single-byte code page, and for UTF-8, where no byte of a multi-byte
// character is ASCII.
class LeadBytes {
 public:
  bool operator[](char c) const { return lead_[static_cast<unsigned char>(c)]; }
  // Whether any byte is a lead byte: a double-byte code page.
  bool any() const { return any_; }
  // Marks the bytes `first` to `last` as lead bytes.
  LeadBytes& range(std::uint8_t first, std::uint8_t last) {
    for (unsigned b = first; b <= last; ++b) lead_[b] = true;
    any_ = any_ || first <= last;
    return *this;
  }

 private:
  std::array<bool, 256> lead_{};
  bool any_ = false;
};

// The UTF-8 sequence that begins at `text[at]`: its code point and its
// length in bytes, or a length of 0 where no valid sequence begins (a stray
// continuation byte, a cut sequence, an overlong form, a surrogate, beyond
// U+10FFFF). The one decoder of UTF-8: what corvane converts (Windows) and
// what it asks to be well-formed use it alike.
struct Utf8Char {
  char32_t cp = 0;
  std::size_t size = 0;
};
inline Utf8Char decode_utf8_at(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return {c, 1};
  std::size_t n = 0;
  char32_t cp = 0;
  if ((c & 0xe0) == 0xc0) n = 2, cp = c & 0x1f;
  else if ((c & 0xf0) == 0xe0) n = 3, cp = c & 0x0f;
  else if ((c & 0xf8) == 0xf0) n = 4, cp = c & 0x07;
  if (n == 0 || at + n > text.size()) return {};
  for (std::size_t k = 1; k < n; ++k) {
    const auto t = static_cast<unsigned char>(text[at + k]);
    if ((t & 0xc0) != 0x80) return {};
    cp = (cp << 6) | (t & 0x3f);
  }
  constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return {};
  return {cp, n};
}

// Whether `text` is well-formed UTF-8 throughout.
inline bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8_at(text, i);
    if (c.size == 0) return false;
    i += c.size;
  }
  return true;
}

// A code page without lead bytes: single-byte ones, and UTF-8.
inline const LeadBytes no_lead_bytes{};

// The lead bytes of the code page that binding files are written in: the
// ANSI code page on Windows (the system's own table), none on POSIX.
const LeadBytes& binding_file_lead_bytes();

// Sets `out` to `name` (UTF-8: a section's name, or the SCC_Aux_Path value)
// as the binding file's code page spells it. False when it cannot be
// spelled there: a character that the ANSI code page lacks (Windows). POSIX
// keeps the bytes.
bool binding_file_spelling(std::string_view name, std::string& out);

// Appends `text`, spelled in the binding file's code page, to `out` in
// UTF-8 (Windows; POSIX appends the bytes).
void append_from_binding_file(std::string_view text, std::string& out);

// The client's where output is in the ANSI code page: one line of it
// converted to UTF-8 (Windows; POSIX keeps the bytes).
void client_line_to_utf8(std::string_view line, std::string& out);

// Writes `text` (UTF-8) to `f`: on a console as text, so that every name
// shows as it is whatever the console's code page; to a file or a pipe as
// the bytes of the ANSI code page, "?" for a character that it lacks
// (Windows). POSIX writes the bytes. Returns the number of bytes of `text`
// that were written (all of them unless the write failed; errno tells
// why).
std::size_t write_text(std::FILE* f, std::string_view text);

}  // namespace corvane::platform
