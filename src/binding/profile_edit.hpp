// Reading and editing initialization-file text ("[section]" and "key=value"
// lines) the way the platform's profile reader sees it, so that what the
// editor changes is what Visual Studio reads back.
//
// How the text is seen: a line ends at CR LF, LF or CR; each line is trimmed
// at both ends of tab, LF, VT, FF, CR, space and ^Z. A line that starts with
// "[" and holds a "]" opens a section whose name runs to the last "]"; inside
// a section a line splits at its first "=" into key and value, both trimmed,
// and a line without "=" is a key without a value; lines that start with ";"
// are comments. Names compare without regard to ASCII case, and the first
// section of a name, and the first key of a name within it, are the ones that
// count.
//
// The text is read character by character in its code page, given by its
// lead bytes (`lead`): a lead byte and the byte after it are one character,
// whatever that byte is, as the reader decodes the file before it looks at
// it. So a second byte that is an ASCII letter is never folded, one that is
// "]" ends no header name, "=" splits no line, and CR or LF ends no line.
// Without lead bytes (single-byte code pages, and UTF-8) every byte below
// 0x80 is a character of its own.
//
// A NUL ends a name or a value where the reader ends it: the reader holds
// them as C strings, so "[A.vbp\0junk]" opens the section "A.vbp" (its name
// is trimmed before, not after: "[A.vbp \0x]" is "A.vbp "), and a line
// that starts with a NUL is no header.
//
// A text that starts with a UTF-8 byte-order mark is read after the mark,
// in UTF-8 whatever `lead` says (Wine's reader does so; Windows' reader is
// documented to take the mark for text of the first line, and to read the
// file in the ANSI code page). The mark is kept in what the editor writes.
// Where the two readers would see different sections, a header right
// after the mark, the editor writes a line end between them with every
// change it makes (edit_profile counts it as a change), so that both see
// the same sections.
//
// Lines that the editor writes end as the file's lines do: LF when every
// line end of the text is a bare LF, CR LF otherwise (CR LF or mixed line
// ends, a CR-only text, a text without line ends, a new file).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/text.hpp"

namespace corvane {

inline constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";

// Whether `content` starts with the UTF-8 byte-order mark: its section
// names are then in UTF-8.
bool starts_with_utf8_mark(std::string_view content);

struct KeyUpdate {
  // None of them holds a CR, LF or NUL; `key` is non-empty, trimmed, holds no "="
  // and starts with neither "[" nor ";"; `value` is trimmed.
  std::string_view section;
  std::string_view key;
  std::string_view value;
};

// Applies `updates` in order to `content` and leaves the result in `out`:
// - an existing key whose value, once every update is applied, differs from
//   the one in the text gets the line "key=value" and the line end, the key
//   spelled as in the text, in place of its old line;
// - a missing key is added after the last non-blank line of its section;
// - a missing section is added, with its keys, after all existing text, a
//   line end first when the text does not end in one;
// every other byte stays as it was. Returns false, leaving `out` untouched,
// when every key already has its value, so that nothing needs writing.
bool edit_profile(std::string_view content, std::span<const KeyUpdate> updates, std::string& out,
                  const platform::LeadBytes& lead = platform::no_lead_bytes);

// The line end that edit_profile writes into `content`: "\n" or "\r\n".
std::string_view line_end_of(std::string_view content, const platform::LeadBytes& lead = platform::no_lead_bytes);

// The value that the reader finds for `key` in `section`, trimmed (quotes
// are kept), or nothing when the section or the key is missing or the key
// has no value.
std::optional<std::string_view> read_profile_value(std::string_view content,
                                                   std::string_view section,
                                                   std::string_view key,
                                                   const platform::LeadBytes& lead = platform::no_lead_bytes);

struct ProfileEntry {
  std::string_view section;  // as spelled in the text, trimmed
  std::string_view key;      // likewise
  std::optional<std::string_view> value;
};

// Every key that the reader can see, section by section in text order: the
// first section of each name only, and within it the first key of each name.
std::vector<ProfileEntry> read_profile(std::string_view content,
                                       const platform::LeadBytes& lead = platform::no_lead_bytes);

// The values that the reader finds in one text, read once: for a
// directory's many names, where read_profile_value would read the text
// again for each. `content` must outlive it.
class ProfileValues {
 public:
  explicit ProfileValues(std::string_view content, const platform::LeadBytes& lead = platform::no_lead_bytes);
  // As read_profile_value(content, section, key).
  std::optional<std::string_view> find(std::string_view section, std::string_view key) const;

 private:
  std::vector<ProfileEntry> entries_;
  const platform::LeadBytes* lead_;  // the text's, after its byte-order mark
  // Each section's entries, by its name folded as the reader compares it.
  std::unordered_map<std::string, std::vector<std::size_t>> by_section_;
};

// Whether two names are the same to the reader: character by character,
// ASCII letters that are characters of their own without regard to case.
bool equals_ignoring_case(std::string_view a, std::string_view b,
                          const platform::LeadBytes& lead = platform::no_lead_bytes);

// The name of a section header line as the reader takes it: from after the
// "[" to the last "]" that is a character of its own, trimmed. Nothing when
// the line is no header.
std::optional<std::string_view> header_name(std::string_view line,
                                            const platform::LeadBytes& lead = platform::no_lead_bytes);

// Takes out of `content` every section whose first `key` has a value that,
// without one pair of quotes around it, begins with `prefix`: its header
// line and every line up to the next header or the end of the text. Each
// occurrence of a name is judged on its own: of two sections of one name,
// one this provider's and one another's, this provider's goes and the
// other stays; where this provider's was the first, the reader (which
// reads the first section of a name) then reads the other's values. The
// rest stays byte for byte (after a byte-order mark, a header that comes
// to stand right after it gets a line end before it). The names of the
// sections taken out, as spelled, go to `removed`, in text order. Returns
// false, leaving `out` untouched, when there is none.
bool remove_sections(std::string_view content, std::string_view key, std::string_view prefix, std::string& out,
                     std::vector<std::string_view>& removed,
                     const platform::LeadBytes& lead = platform::no_lead_bytes);

// Whether `content` holds nothing but blank lines and lines that the
// reader sees as the key `header_key` with the value `header_value`.
bool holds_only_header(std::string_view content, std::string_view header_key, std::string_view header_value,
                       const platform::LeadBytes& lead = platform::no_lead_bytes);

}  // namespace corvane
