// Text on Windows: corvane's UTF-8 turned into the system's UTF-16, and into
// the ANSI code page where a format is in it.
#include <windows.h>
#include <io.h>

#include "platform/console.hpp"
#include "platform/text.hpp"
#include "platform/wide_win32.hpp"

namespace corvane::platform {

namespace {

LeadBytes ansi_lead_bytes() {
  LeadBytes table;
  for (unsigned b = 0x80; b <= 0xff; ++b)
    if (::IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(b))) table.range(static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b));
  return table;
}

}  // namespace

// UTF-8 and UTF-16 are converted here rather than by the system's
// functions: the conversion is fixed by the two encodings alone, and
// corvane does it for every name, path and line it handles.

// Decodes `utf8` into `wide`. A byte that begins no valid sequence (a
// stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF)
// makes it fail, or, with `replace`, becomes U+FFFD.
static bool decode_utf8(std::string_view utf8, std::wstring& wide, bool replace) {
  const std::size_t start = wide.size();
  wide.reserve(start + utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Char c = decode_utf8_at(utf8, i);
    if (c.size == 0) {
      if (!replace) {
        wide.resize(start);
        return false;
      }
      wide += L'\xfffd';
      ++i;
      continue;
    }
    char32_t cp = c.cp;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      wide += static_cast<wchar_t>(0xd800 + (cp >> 10));
      wide += static_cast<wchar_t>(0xdc00 + (cp & 0x3ff));
    } else {
      wide += static_cast<wchar_t>(cp);
    }
    i += c.size;
  }
  return true;
}

bool append_utf16(std::string_view utf8, std::wstring& wide) { return decode_utf8(utf8, wide, false); }

bool append_utf8(std::wstring_view wide, std::string& utf8) {
  const std::size_t start = utf8.size();
  utf8.reserve(start + wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t cp = static_cast<char16_t>(wide[i]);
    if (cp >= 0xd800 && cp <= 0xdfff) {
      const bool pair = cp <= 0xdbff && i + 1 < wide.size() && static_cast<char16_t>(wide[i + 1]) >= 0xdc00 &&
                        static_cast<char16_t>(wide[i + 1]) <= 0xdfff;
      if (!pair) {
        utf8.resize(start);
        return false;
      }
      cp = 0x10000 + ((cp - 0xd800) << 10) + (static_cast<char16_t>(wide[++i]) - 0xdc00);
    }
    if (cp < 0x80) {
      utf8 += static_cast<char>(cp);
    } else if (cp < 0x800) {
      utf8 += static_cast<char>(0xc0 | (cp >> 6));
      utf8 += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      utf8 += static_cast<char>(0xe0 | (cp >> 12));
      utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      utf8 += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      utf8 += static_cast<char>(0xf0 | (cp >> 18));
      utf8 += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      utf8 += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }
  return true;
}

void append_ansi_as_utf8(std::string_view text, std::string& utf8) {
  if (text.empty()) return;
  const int len = static_cast<int>(text.size());
  std::wstring wide(static_cast<std::size_t>(len), L'\0');
  const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), len, wide.data(), len);
  wide.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  // A lone surrogate cannot come out of an ANSI code page.
  (void)append_utf8(wide, utf8);
}

bool to_ansi(std::wstring_view wide, std::string& out, bool exact) {
  out.clear();
  if (wide.empty()) return true;
  const int len = static_cast<int>(wide.size());
  // With a UTF-8 ANSI code page (an option of newer Windows versions) there
  // is no default character to ask about: every valid text converts.
  const bool utf8 = ::GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? (exact ? WC_ERR_INVALID_CHARS : 0) : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  // No ANSI code page takes more than four bytes for one UTF-16 unit.
  out.resize(static_cast<std::size_t>(len) * 4);
  const int n = ::WideCharToMultiByte(CP_ACP, flags, wide.data(), len, out.data(), len * 4,
                                      utf8 ? nullptr : "?", utf8 ? nullptr : &used_default);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return n > 0 && !(exact && used_default);
}

const LeadBytes& binding_file_lead_bytes() {
  static const LeadBytes table = ansi_lead_bytes();
  return table;
}

bool binding_file_spelling(std::string_view name, std::string& out) {
  std::wstring wide;
  if (!append_utf16(name, wide)) return false;
  return to_ansi(wide, out, true);
}

void append_from_binding_file(std::string_view text, std::string& out) { append_ansi_as_utf8(text, out); }

void client_line_to_utf8(std::string_view line, std::string& out) {
  out.clear();
  append_ansi_as_utf8(line, out);
}

std::size_t write_text(std::FILE* f, std::string_view text) {
  // Text that is not UTF-8 (it never should be) shows U+FFFD for what is not.
  std::wstring wide;
  (void)decode_utf8(text, wide, true);
  if (is_console(f)) {
    const HANDLE h = static_cast<HANDLE>(stream_handle(f));
    // What the stream holds goes first; the console then gets the text as
    // characters, whatever its code page.
    if (std::fflush(f) != 0) return 0;
    std::size_t done = 0;
    while (done < wide.size()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(wide.size() - done > 16384 ? 16384 : wide.size() - done);
      if (!::WriteConsoleW(h, wide.data() + done, chunk, &written, nullptr) || written == 0) return 0;
      done += written;
    }
    return text.size();
  }
  std::string ansi;
  (void)to_ansi(wide, ansi, false);
  return std::fwrite(ansi.data(), 1, ansi.size(), f) == ansi.size() ? text.size() : 0;
}

}  // namespace corvane::platform
