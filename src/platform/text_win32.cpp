// Text on Windows: corvane's UTF-8 turned into the system's UTF-16, and into
// the ANSI code page where a format is in it.
#include <windows.h>
#include <io.h>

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

bool append_utf16(std::string_view utf8, std::wstring& wide) {
  if (utf8.empty()) return true;
  const int len = static_cast<int>(utf8.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), len, nullptr, 0);
  if (n <= 0) return false;
  const std::size_t start = wide.size();
  wide.resize(start + static_cast<std::size_t>(n));
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), len, wide.data() + start, n) != n) {
    wide.resize(start);
    return false;
  }
  return true;
}

bool append_utf8(std::wstring_view wide, std::string& utf8) {
  if (wide.empty()) return true;
  const int len = static_cast<int>(wide.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  const std::size_t start = utf8.size();
  utf8.resize(start + static_cast<std::size_t>(n));
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), len, utf8.data() + start, n, nullptr,
                            nullptr) != n) {
    utf8.resize(start);
    return false;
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

static HANDLE handle_of(std::FILE* f) {
  const int fd = ::_fileno(f);
  return fd >= 0 ? reinterpret_cast<HANDLE>(::_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
}

bool is_console_stream(std::FILE* f) {
  const HANDLE h = handle_of(f);
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && ::GetFileType(h) == FILE_TYPE_CHAR &&
         ::GetConsoleMode(h, &mode) != 0;
}

std::size_t write_text(std::FILE* f, std::string_view text) {
  std::wstring wide;
  if (!append_utf16(text, wide)) {
    // Not UTF-8 (it never should be): what does convert, U+FFFD for the rest.
    wide.resize(text.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                        static_cast<int>(text.size()));
    wide.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  if (is_console_stream(f)) {
    const HANDLE h = handle_of(f);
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
