// What the platform's profile reader reads in the files whose text is odd:
// a UTF-8 byte-order mark, a NUL inside a line, a section twice. The editor
// reads each case of the table as the reader does, and what it writes is
// read back the same; in the Windows build every file is read by the
// platform's own reader (GetPrivateProfileStringW) as well, so that under
// Wine the table is held against Wine's reader. Real Windows was not at
// hand: where its reader is documented to read otherwise (it does not know
// the mark: the mark is text of the first line, and the file is in the ANSI
// code page), the table says so, and that reading is checked against the
// editor's reader given the text with the mark made text of the first line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "binding/profile_edit.hpp"
#include "bindings.hpp"
#include "support.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace corvane {
namespace {

using namespace std::string_literals;

const std::string mark = "\xEF\xBB\xBF";
const std::string H(testing::kBindingHeader);
constexpr const char* V = testing::kAux;
constexpr const char* P = "Tandrell Project";
const std::string ours = "SCC_Aux_Path="s + V + "\r\nSCC_Project_Name=" + P + "\r\n";
const std::string cafe = "Caf\xC3\xA9.vbp";  // Café.vbp in UTF-8

// The reader hands a value over without one pair of quotes around it.
std::string unquoted(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return std::string(v.substr(1, v.size() - 2));
  return std::string(v);
}

std::optional<std::string> editor_reads(const std::string& text, const std::string& section, const std::string& key) {
  std::optional<std::string_view> v = read_profile_value(text, section, key);
  if (!v) return std::nullopt;
  return unquoted(*v);
}

// `utf8` in code page 1252 (the Latin-1 letters of the table).
std::string in_1252(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    } else {
      out += utf8[i];
    }
  }
  return out;
}

// The reading that Windows' reader is documented to give (under 1252): it
// does not skip the mark, which is then text of the first line (a header
// there is no header), and it reads the file, and the name asked for, in
// the ANSI code page. Any other byte before the text reads as the mark
// does: it makes the text one that does not start with the mark.
std::optional<std::string> documented_windows_reads(const std::string& text, const std::string& section,
                                                    const std::string& key) {
  if (!starts_with_utf8_mark(text)) return editor_reads(text, in_1252(section), key);
  return editor_reads("\x01" + text, in_1252(section), key);
}

#ifdef _WIN32
std::wstring wide(const std::string& utf8) {
  std::wstring w(utf8.size() + 1, L'\0');
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(),
                                      static_cast<int>(w.size()));
  w.resize(static_cast<std::size_t>(n));
  return w;
}

std::string narrow(const std::wstring& w) {
  std::string s(w.size() * 4 + 1, '\0');
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(),
                                      static_cast<int>(s.size()), nullptr, nullptr);
  s.resize(static_cast<std::size_t>(n));
  return s;
}

// What the platform's reader reads in `text`, asked for `section` and
// `key` (UTF-8, through the wide function: the ANSI one converts its
// arguments in the ANSI code page first, which the test cannot choose).
// Each text gets a file of its own: the reader keeps files it has read.
std::optional<std::string> platform_reads(const std::string& text, const std::string& section, const std::string& key) {
  static testing::ScratchDir dir("reader");
  static int files = 0;
  std::string name = std::to_string(++files);
  name += ".scc";
  const std::filesystem::path path = dir.path() / name;
  testing::write_file(path, text);
  const std::wstring file = path.wstring();
  const wchar_t* missing = L"\x01missing";
  std::wstring value(1 << 12, L'\0');
  const DWORD n = ::GetPrivateProfileStringW(wide(section).c_str(), wide(key).c_str(), missing, value.data(),
                                             static_cast<DWORD>(value.size()), file.c_str());
  value.resize(n);
  if (value == missing) return std::nullopt;
  return narrow(value);
}
#endif

// The reader's view (the editor's, and under Wine the platform's) of
// `text`, and the documented Windows reader's where it differs.
void expect_read(const std::string& text, const std::string& section, const std::string& key,
                 const std::optional<std::string>& wine, const std::optional<std::string>& documented) {
  EXPECT_EQ(editor_reads(text, section, key), wine) << "the editor's reader";
#ifdef _WIN32
  EXPECT_EQ(platform_reads(text, section, key), wine) << "the platform's reader";
#endif
  EXPECT_EQ(documented_windows_reads(text, section, key), documented) << "the documented Windows reader";
}

struct ReadCase {
  const char* what;
  std::string text;
  std::string section, key;  // UTF-8; in a file without a mark, ASCII
  std::optional<std::string> wine;        // what Wine's reader reads
  std::optional<std::string> documented;  // what Windows' reader is documented to read
};

const std::vector<ReadCase> read_cases = {
    // The mark: Wine skips it and reads UTF-8; Windows is documented not to know it.
    {"a header right after the mark", mark + "[A.vbp]\r\nk=1\r\n", "A.vbp", "k", "1", std::nullopt},
    {"a line end between the mark and the header", mark + "\r\n[A.vbp]\r\nk=1\r\n", "A.vbp", "k", "1", "1"},
    {"blanks between the mark and the header", mark + " [A.vbp]\r\nk=1\r\n", "A.vbp", "k", "1", std::nullopt},
    {"a key right after the mark is in the unnamed section", mark + "k=1\r\n[A.vbp]\r\nk=2\r\n", "A.vbp", "k", "2",
     "2"},
    {"after the mark a name is UTF-8", mark + "\r\n[" + cafe + "]\r\nk=1\r\n", cafe, "k", "1", std::nullopt},
    {"after the mark a value is UTF-8", mark + "\r\n[A.vbp]\r\nk=caf\xC3\xA9\r\n", "A.vbp", "k", "caf\xC3\xA9",
     "caf\xC3\xA9"},
    {"after the mark an ANSI byte is no character of the name", mark + "\r\n[Caf\xE9.vbp]\r\nk=1\r\n", cafe, "k",
     std::nullopt, "1"},
    {"after the mark only ASCII letters fold", mark + "\r\n[\xC3\x84.vbp]\r\nk=1\r\n", "\xC3\xA4.vbp", "k",
     std::nullopt, std::nullopt},
    // A NUL: the reader holds names and values as C strings.
    {"a NUL ends a header's name", "[A.vbp\0junk]\r\nk=1\r\n"s, "A.vbp", "k", "1", "1"},
    {"a NUL before a ']' ends the name there", "[A.vbp\0]junk]\r\nk=1\r\n"s, "A.vbp", "k", "1", "1"},
    {"the name up to the NUL is the name", "[A\0.vbp]\r\nk=1\r\n"s, "A", "k", "1", "1"},
    {"the longer name is not there", "[A\0.vbp]\r\nk=1\r\n"s, "A.vbp", "k", std::nullopt, std::nullopt},
    {"the name is trimmed before the NUL ends it", "[A.vbp \0junk]\r\nk=1\r\n"s, "A.vbp", "k", std::nullopt,
     std::nullopt},
    {"a line that starts with a NUL is no header", "\0[A.vbp]\r\nk=1\r\n"s, "A.vbp", "k", std::nullopt, std::nullopt},
    {"a NUL ends a key", "[A.vbp]\r\nk\0z=1\r\n"s, "A.vbp", "k", "1", "1"},
    {"a NUL ends a value", "[A.vbp]\r\nk=1\0x\r\n"s, "A.vbp", "k", "1", "1"},
    {"lines after a NUL are read", "[B]\r\nx=\0\r\n[A.vbp]\r\nk=1\r\n"s, "A.vbp", "k", "1", "1"},
    {"a NUL header after the mark", mark + "\r\n[A.vbp\0junk]\r\nk=1\r\n"s, "A.vbp", "k", "1", "1"},
    // A section twice: the first one is read.
    {"of two sections of one name the first is read", "[A.vbp]\r\nk=1\r\n[a.VBP]\r\nk=2\r\nj=3\r\n", "A.vbp", "k",
     "1", "1"},
    {"nothing of the second is read", "[A.vbp]\r\nk=1\r\n[a.VBP]\r\nk=2\r\nj=3\r\n", "A.vbp", "j", std::nullopt,
     std::nullopt},
};

TEST(ReaderCases, TheEditorReadsWhatThePlatformsReaderReads) {
  for (const ReadCase& c : read_cases) {
    SCOPED_TRACE(c.what);
    expect_read(c.text, c.section, c.key, c.wine, c.documented);
  }
}

// The binder's edits of such files: bind (or --check: whether anything
// changes), and unbind. What is written is read back; `both` says whether
// the documented Windows reader reads the bindings too (it does not find a
// name outside ASCII in a file with a mark: no spelling serves both).
struct EditCase {
  const char* what;
  std::string before;
  std::vector<std::string> names;  // as the binder spells them in this file
  std::string after;               // empty: unchanged (current)
  bool both;
};

using testing::bindings;

const std::string other = "SCC_Aux_Path=\"OTHER#x\"\r\n";

const std::vector<EditCase> edit_cases = {
    {"another provider's section right after the mark: taken over, a line end before it",
     mark + "[A.vbp]\r\n" + other, {"A.vbp"}, mark + "\r\n[A.vbp]\r\nSCC_Aux_Path=" + V + "\r\nSCC_Project_Name=" + P +
     "\r\n", true},
    {"current after a line end: unchanged", mark + "\r\n[A.vbp]\r\n" + ours, {"A.vbp"}, "", true},
    {"current for Wine, unseen by Windows: out of date, the line end added", mark + "[A.vbp]\r\n" + ours, {"A.vbp"},
     mark + "\r\n[A.vbp]\r\n" + ours, true},
    {"a new section after the mark and the header line", mark + H, {"A.vbp"}, mark + H + "[A.vbp]\r\n" + ours, true},
    {"a mark alone: a line end before the new section", mark, {"A.vbp"}, mark + "\r\n[A.vbp]\r\n" + ours, true},
    {"a UTF-8 name after the mark", mark + H, {cafe}, mark + H + "[" + cafe + "]\r\n" + ours, false},
    {"an existing UTF-8 section is found", mark + "\r\n[" + cafe + "]\r\n" + other, {cafe},
     mark + "\r\n[" + cafe + "]\r\nSCC_Aux_Path=" + V + "\r\nSCC_Project_Name=" + P + "\r\n", false},
    {"an LF file after the mark gets an LF", mark + "[A.vbp]\n" + "k=1\n", {"A.vbp"},
     mark + "\n[A.vbp]\nk=1\nSCC_Aux_Path=" + V + "\nSCC_Project_Name=" + P + "\n", true},
    {"the section whose name a NUL ends is edited", "[A.vbp\0junk]\r\n"s + other, {"A.vbp"},
     "[A.vbp\0junk]\r\nSCC_Aux_Path="s + V + "\r\nSCC_Project_Name=" + P + "\r\n", true},
    {"a name trimmed before its NUL is another name: a new section", "[A.vbp \0junk]\r\n"s + other, {"A.vbp"},
     "[A.vbp \0junk]\r\n"s + other + "[A.vbp]\r\n" + ours, true},
    {"a value current up to its NUL is current", "[A.vbp]\r\nSCC_Aux_Path="s + V + "\0x\r\nSCC_Project_Name="s + P +
     "\r\n", {"A.vbp"}, "", true},
};

TEST(ReaderCases, WhatTheEditorWritesIsReadBack) {
  for (const EditCase& c : edit_cases) {
    SCOPED_TRACE(c.what);
    const auto updates = bindings(c.names);
    std::string out;
    const bool changed = edit_profile(c.before, updates, out);
    EXPECT_EQ(changed, !c.after.empty());
    const std::string& now = changed ? out : c.before;
    if (changed) {
      EXPECT_EQ(out, c.after);
      std::string again;
      EXPECT_FALSE(edit_profile(out, updates, again)) << "not current after the edit";
    }
    for (const std::string& n : c.names) {
      expect_read(now, n, "SCC_Aux_Path", unquoted(V), c.both ? std::optional<std::string>(unquoted(V)) : std::nullopt);
      expect_read(now, n, "SCC_Project_Name", P, c.both ? std::optional<std::string>(P) : std::nullopt);
    }
  }
}

struct UnbindCase {
  const char* what;
  std::string before;
  std::string after;
  std::vector<std::string> removed;
  // What the reader reads afterwards in the section and key.
  std::string section, key;
  std::optional<std::string> wine, documented;
};

const std::string bound = "SCC_Aux_Path=\"Q9SCC#1666##ann##ws\"\r\nSCC_Project_Name=Tandrell Project\r\n";

const std::vector<UnbindCase> unbind_cases = {
    {"this provider's section right after the mark: the next header gets a line end",
     mark + "[A.vbp]\r\n" + bound + "[B.sln]\r\nk=1\r\n", mark + "\r\n[B.sln]\r\nk=1\r\n", {"A.vbp"}, "B.sln", "k",
     "1", "1"},
    {"after a line end nothing is added", mark + "\r\n[A.vbp]\r\n" + bound + "[B.sln]\r\nk=1\r\n",
     mark + "\r\n[B.sln]\r\nk=1\r\n", {"A.vbp"}, "A.vbp", "SCC_Aux_Path", std::nullopt, std::nullopt},
    {"a UTF-8 section after the mark", mark + "\r\n[" + cafe + "]\r\n" + bound, mark + "\r\n", {cafe}, cafe,
     "SCC_Aux_Path", std::nullopt, std::nullopt},
    {"a section whose name a NUL ends", "[A.vbp\0junk]\r\n"s + bound + "[B.sln]\r\nk=1\r\n", "[B.sln]\r\nk=1\r\n",
     {"A.vbp"}, "A.vbp", "SCC_Aux_Path", std::nullopt, std::nullopt},
    // Each section of a name on its own merits: another provider's stays,
    // and where this provider's came first, the other's is read afterwards.
    {"this provider's first, another's second: the other's is read afterwards",
     "[A.vbp]\r\n" + bound + "[A.vbp]\r\n" + other, "[A.vbp]\r\n" + other, {"A.vbp"}, "A.vbp", "SCC_Aux_Path",
     "OTHER#x", "OTHER#x"},
    {"another's first, this provider's second: the reader read the other's before and after",
     "[A.vbp]\r\n" + other + "[A.vbp]\r\n" + bound, "[A.vbp]\r\n" + other, {"A.vbp"}, "A.vbp", "SCC_Aux_Path",
     "OTHER#x", "OTHER#x"},
};

TEST(ReaderCases, UnbindingTheseFiles) {
  for (const UnbindCase& c : unbind_cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    std::vector<std::string_view> removed;
    ASSERT_TRUE(remove_sections(c.before, "SCC_Aux_Path", "Q9SCC#", out, removed));
    EXPECT_EQ(out, c.after);
    EXPECT_EQ(std::vector<std::string>(removed.begin(), removed.end()), c.removed);
    expect_read(out, c.section, c.key, c.wine, c.documented);
    std::string again;
    EXPECT_FALSE(remove_sections(out, "SCC_Aux_Path", "Q9SCC#", again, removed));
  }
}

}  // namespace
}  // namespace corvane
