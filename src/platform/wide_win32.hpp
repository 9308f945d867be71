// Conversions between corvane's UTF-8 and the system's UTF-16 and ANSI code
// page, for the Windows sources of the platform layer.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace corvane::platform {

// Appends `utf8` to `wide` as UTF-16. False, `wide` as it was, when `utf8`
// is no valid UTF-8.
bool append_utf16(std::string_view utf8, std::wstring& wide);

// Appends `wide` to `utf8` as UTF-8. False, `utf8` as it was, when `wide`
// holds a lone surrogate, which UTF-8 cannot spell.
bool append_utf8(std::wstring_view wide, std::string& utf8);

// Appends `text` in the ANSI code page to `utf8` as UTF-8.
void append_ansi_as_utf8(std::string_view text, std::string& utf8);

// Sets `out` to `wide` in the ANSI code page. With `exact`, false when a
// character has no spelling there (no look-alike is taken); without, such
// a character becomes "?".
bool to_ansi(std::wstring_view wide, std::string& out, bool exact);

// The handle under the stream `f` (a HANDLE), INVALID_HANDLE_VALUE when
// it has none. Whether it is a console is is_console (console.hpp).
void* stream_handle(std::FILE* f);

}  // namespace corvane::platform
