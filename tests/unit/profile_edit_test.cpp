/*
 * Runs the editor and the reader of profile text against tables of cases, on strings in memory. An
 * edit takes the whole text and a list of updates, hands back a new text and says whether anything
 * changed; the tests then read the new values back and edit once more, which must change nothing.
 * The later tests repeat this with a table of lead bytes, because in a double-byte code page a
 * letter, a bracket or a line end may be the second half of a character. Edit, removal and reading
 * must be given the same table, or they disagree on which section a name means.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "binding/profile_edit.hpp"
#include "bindings.hpp"
#include "support.hpp"

namespace corvane {
namespace {

constexpr const char* V = testing::kAux;
constexpr const char* P = "Tandrell Project";
// H, aux and proj are built at start-up, and edit_cases copies them when it is built in turn.
// Objects of one file are initialised in the order they are declared, so these must stay above the
// table.
const std::string H(testing::kBindingHeader);

// A binding section for `section`, as the bindings below write it.
std::string entries(const std::string& section) { return testing::section(section, V, P); }

using testing::bindings;

// One edit: `before` is bound for each of `names`, and the whole text must then equal `after`,
// byte for byte. Since an empty `after` means "no change", a case can't expect an empty text as
// its result.
struct EditCase {
  const char* what;
  std::string before;
  std::vector<std::string> names;
  std::string after;  // empty: unchanged
};

// Both lines end in CR LF. Cases whose written lines must end in a bare LF spell these lines out
// instead of using aux and proj.
const std::string aux = std::string("SCC_Aux_Path=") + V + "\r\n";
const std::string proj = std::string("SCC_Project_Name=") + P + "\r\n";

// An existing key is rewritten where it stands, and a missing one goes after the section's last
// non-blank line. So with a bare "SCC_Aux_Path" line followed by aux, the bare line becomes aux,
// the later aux stays as it was, and proj is added: aux + aux + proj. Untouched lines keep their
// own ends: in the mixed case "x=1" keeps its LF while the lines written around it get CR LF. The
// edit adds no header line of its own; H is in a result only where it was in the text given.
const std::vector<EditCase> edit_cases = {
    {"new file: header, then the section", H, {"App.sln"}, H + entries("App.sln")},
    {"two bindings: sections back to back", H, {"App.sln", "Lib.vcproj"},
     H + entries("App.sln") + entries("Lib.vcproj")},
    {"section found regardless of case; its header stays", "[app.SLN]\r\nSCC_Aux_Path=old\r\n", {"App.sln"},
     "[app.SLN]\r\n" + aux + proj},
    {"other entries stay; missing key goes after the last non-blank line",
     "[App.sln]\r\nOther=1\r\nSCC_Project_Name=" + std::string(P) + "\r\nMore=2\r\n\r\n[Next]\r\nx=1\r\n",
     {"App.sln"},
     "[App.sln]\r\nOther=1\r\nSCC_Project_Name=" + std::string(P) + "\r\nMore=2\r\n" + aux + "\r\n[Next]\r\nx=1\r\n"},
    {"existing key keeps its spelling, loses its blanks", "[App.sln]\r\n  scc_aux_path = old \r\n", {"App.sln"},
     "[App.sln]\r\nscc_aux_path=" + std::string(V) + "\r\n" + proj},
    {"section name holding ']' runs to the last ']'", "[a]b.sln]\r\nSCC_Aux_Path=old\r\n", {"a]b.sln"},
     "[a]b.sln]\r\n" + aux + proj},
    {"a bare key line is that key and hides a later one", "[App.sln]\r\nSCC_Aux_Path\r\n" + aux, {"App.sln"},
     "[App.sln]\r\n" + aux + aux + proj},
    {"a file without header gets none", "[Other]\r\nk=v\r\n", {"App.sln"}, "[Other]\r\nk=v\r\n" + entries("App.sln")},
    {"an empty file gets no header and no leading line end", "", {"App.sln"}, entries("App.sln")},
    {"missing final line end before a new section", "[Other]\r\nk=v", {"App.sln"},
     "[Other]\r\nk=v\r\n" + entries("App.sln")},
    {"missing final line end in the bound section", "[App.sln]\r\n" + std::string("SCC_Aux_Path=") + V, {"App.sln"},
     "[App.sln]\r\n" + aux + proj},
    {"LF-only lines stay LF, the lines written too", "[App.sln]\nSCC_Aux_Path=old\nx=1\n", {"App.sln"},
     "[App.sln]\nSCC_Aux_Path=" + std::string(V) + "\nx=1\nSCC_Project_Name=" + P + "\n"},
    {"an LF-only file gets its new section in LF", "SCC = x\n\n", {"App.sln"},
     "SCC = x\n\n[App.sln]\nSCC_Aux_Path=" + std::string(V) + "\nSCC_Project_Name=" + P + "\n"},
    {"an LF-only file without a final line end gets LF before the new section", "[Other]\nk=v", {"App.sln"},
     "[Other]\nk=v\n[App.sln]\nSCC_Aux_Path=" + std::string(V) + "\nSCC_Project_Name=" + P + "\n"},
    {"mixed line ends: the lines written end in CR LF", "[App.sln]\nSCC_Aux_Path=old\r\nx=1\n", {"App.sln"},
     "[App.sln]\n" + aux + "x=1\n" + proj},
    {"CR-only lines stay CR", "[Other]\rk=v\r", {"App.sln"}, "[Other]\rk=v\r" + entries("App.sln")},
    {"a comment stays and is no key", "[App.sln]\r\n;SCC_Aux_Path=x\r\n", {"App.sln"},
     "[App.sln]\r\n;SCC_Aux_Path=x\r\n" + aux + proj},
    {"of duplicate sections the first is edited", "[App.sln]\r\na=1\r\n[APP.SLN]\r\n" + aux, {"App.sln"},
     "[App.sln]\r\na=1\r\n" + aux + proj + "[APP.SLN]\r\n" + aux},
    {"of duplicate keys the first is edited", "[App.sln]\r\nSCC_Aux_Path=old\r\n" + aux + proj, {"App.sln"},
     "[App.sln]\r\n" + aux + aux + proj},
    {"trailing blank lines of a section stay after the added key", "[App.sln]\r\n" + aux + "\r\n\r\n[B]\r\n",
     {"App.sln"}, "[App.sln]\r\n" + aux + proj + "\r\n\r\n[B]\r\n"},
    {"current bindings, blanks around '=', no final line end: unchanged",
     "[App.sln]\r\nSCC_Aux_Path = " + std::string(V) + " \r\nSCC_Project_Name=" + P, {"App.sln"}, ""},
    {"text after the header's ']' is ignored", "[App.sln] ; note\r\n", {"App.sln"}, "[App.sln] ; note\r\n" + aux + proj},
    {"a value without its quotes is not current", "[App.sln]\r\nSCC_Aux_Path=Q9SCC#1666##ann##ws\r\n" + proj,
     {"App.sln"}, "[App.sln]\r\n" + aux + proj},
    {"keys before the first section are left alone", "SCC_Aux_Path=x\r\n[App.sln]\r\n", {"App.sln"},
     "SCC_Aux_Path=x\r\n[App.sln]\r\n" + aux + proj},
    {"'[' without ']' opens no section", "[App.sln\r\n", {"App.sln"}, "[App.sln\r\n" + entries("App.sln")},
    {"blanks around a header", "  [App.sln]  \r\n", {"App.sln"}, "  [App.sln]  \r\n" + aux + proj},
    {"a final ^Z is a line of its own", "[Other]\r\n\x1a", {"App.sln"}, "[Other]\r\n\x1a\r\n" + entries("App.sln")},
    {"names equal but for case and blanks share one new section", "", {"App.sln", "APP.SLN"}, entries("App.sln")},
};

TEST(EditProfile, FollowsTheTable) {
  for (const EditCase& c : edit_cases) {
    SCOPED_TRACE(c.what);
    const auto updates = bindings(c.names);
    // The filler shows that an edit with nothing to change leaves the output string alone, so a
    // caller must look at the result before using `out`.
    std::string out = "untouched";
    const bool changed = edit_profile(c.before, updates, out);
    if (c.after.empty()) {
      EXPECT_FALSE(changed);
      EXPECT_EQ(out, "untouched");
      continue;
    }
    // An assertion that ends the test: after a refused edit `out` would still hold the filler, and
    // the checks below would only report noise.
    ASSERT_TRUE(changed);
    EXPECT_EQ(out, c.after);

    // What the reader sees afterwards: the new values, and every other key
    // as before.
    for (const std::string& n : c.names) {
      // The value is compared as it stands in the text, with any quotes, since read_profile_value
      // doesn't strip them.
      EXPECT_EQ(read_profile_value(out, n, "SCC_Aux_Path"), std::string_view(V));
      EXPECT_EQ(read_profile_value(out, n, "SCC_Project_Name"), std::string_view(P));
    }
    // Walks the entries of the old text and looks each up in the new one, which catches an edit
    // that spoils a neighbouring line or section.
    for (const ProfileEntry& e : read_profile(c.before)) {
      const bool binding_key =
          equals_ignoring_case(e.key, "SCC_Aux_Path") || equals_ignoring_case(e.key, "SCC_Project_Name");
      bool edited = false;
      // Only a binding key in a section that matches one of the bound names, in any case, may have
      // a new value. The same key in another section must keep its old one.
      for (const std::string& n : c.names) edited = edited || (binding_key && equals_ignoring_case(e.section, n));
      if (!edited) {
        EXPECT_EQ(read_profile_value(out, e.section, e.key), e.value) << e.section << "/" << e.key;
      }
    }

    // A second edit finds everything current.
    std::string again;
    EXPECT_FALSE(edit_profile(out, updates, again));
  }
}

// Updates to one key collapse into the last: T, which exists, is rewritten in place with "y", and
// S, which doesn't, is appended once with "two". That is why T comes first in the result although
// S leads the list.
TEST(EditProfile, ALaterUpdateOfTheSameKeyWins) {
  const std::vector<KeyUpdate> updates = {
      {"S", "k", "one"}, {"S", "k", "two"}, {"T", "k", "x"}, {"T", "k", "y"}};
  std::string out;
  ASSERT_TRUE(edit_profile("[T]\r\nk=old\r\n", updates, out));
  EXPECT_EQ(out, "[T]\r\nk=y\r\n[S]\r\nk=two\r\n");
}

// The text has no final line end either, and that alone is no reason to write: a line end is
// supplied only along with a real change.
TEST(EditProfile, RepeatingACurrentValueChangesNothing) {
  // The same value set twice over an already current key leaves the text alone.
  const std::vector<KeyUpdate> updates = {{"S", "k", "v"}, {"S", "k", "v"}};
  std::string out;
  EXPECT_FALSE(edit_profile("[S]\nk=v", updates, out));
}

TEST(ReadProfile, SeesWhatThePlatformReaderSees) {
  // The lines end in CR LF, LF and a lone CR by turns, and each of these must end a line. The
  // second "[a]" repeats section A in another case, so its "hidden" key can't be reached.
  const std::string text =
      "SCC = This is a source code control file\r\n"
      "[A]\r\n"
      " Key = one \r\n"
      "key=two\r\n"
      ";c=3\r\n"
      "bare\r\n"
      "[a]\r\n"
      "hidden=1\r\n"
      "[B]x\n"
      "q=\"quoted\"\r"
      "e=\n";
  // Of "Key" and "key" the first counts, and the blanks around its value are dropped.
  EXPECT_EQ(read_profile_value(text, "a", "KEY"), std::string_view("one"));
  // Blanks around the name asked for are ignored as well.
  EXPECT_EQ(read_profile_value(text, " A ", "key"), std::string_view("one"));
  // A key without "=" has no value to give, unlike "e=" below, whose value is there but empty.
  EXPECT_EQ(read_profile_value(text, "A", "bare"), std::nullopt);
  EXPECT_EQ(read_profile_value(text, "A", ";c"), std::nullopt);
  EXPECT_EQ(read_profile_value(text, "A", "hidden"), std::nullopt);
  EXPECT_EQ(read_profile_value(text, "B", "q"), std::string_view("\"quoted\""));
  EXPECT_EQ(read_profile_value(text, "B", "e"), std::string_view(""));
  // Text before the first header belongs to no section, and an empty section name doesn't reach
  // it.
  EXPECT_EQ(read_profile_value(text, "", "SCC"), std::nullopt);
}

// The lead bytes of the double-byte ANSI code pages, as the system's tables
// give them: in each, the byte after a lead byte may be an ASCII letter, "\\"
// or "]".
struct CodePage {
  const char* name;
  platform::LeadBytes lead;
};

// Two ranges, since the bytes 0xa0 to 0xdf between them are characters of their own under 932.
const CodePage cp932{"932", platform::LeadBytes().range(0x81, 0x9f).range(0xe0, 0xfc)};
const CodePage cp936{"936", platform::LeadBytes().range(0x81, 0xfe)};
const CodePage cp949{"949", platform::LeadBytes().range(0x81, 0xfe)};
const CodePage cp950{"950", platform::LeadBytes().range(0x81, 0xfe)};
// With no lead bytes each byte stands alone, so ASCII letters fold and brackets count wherever
// they are.
const CodePage single_byte{"single-byte or UTF-8", platform::LeadBytes()};

struct CompareCase {
  const CodePage& cp;
  std::string a, b;
  bool same;
};

TEST(CodePageNames, CompareAsTheReaderDoes) {
  // The literals are split after the escape because "A" and "a" are hex digits: "\x83A" would be
  // read as a single, too large escape. Where a backslash or a bracket follows, no split is
  // needed.
  const std::vector<CompareCase> cases = {
      // ア 83 41 and ヂ 83 61 are two characters: the trail byte is no letter.
      {cp932, "\x83" "A.vcproj", "\x83" "a.vcproj", false},
      {cp936, "\xb0" "A.sln", "\xb0" "a.sln", false},  // 癆 and 癮
      {cp949, "\xb0" "A.sln", "\xb0" "a.sln", false},
      {cp950, "\xa4" "A.sln", "\xa4" "a.sln", false},
      // The same bytes byte for byte, under a single-byte code page, are
      // a letter after another character, and fold.
      {single_byte, "\x83" "A.vcproj", "\x83" "a.vcproj", true},
      // ASCII letters that are characters of their own still fold, also
      // right after a double-byte character.
      {cp932, "\x83" "AA.SLN", "\x83" "Aa.sln", true},
      {cp936, "App.SLN", "app.sln", true},
      // A lead byte that ends the name is a character of its own.
      {cp932, "a\x83", "A\x83", true},
      {cp950, "\xa5\\x.sln", "\xa5\\X.SLN", true},  // 功 A5 5C, then x
      {cp950, "\xa5\\", "\xa5/", false},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(std::string(c.cp.name) + ": " + c.a + " / " + c.b);
    EXPECT_EQ(equals_ignoring_case(c.a, c.b, c.cp.lead), c.same);
    // Swapping the names must not change the answer.
    EXPECT_EQ(equals_ignoring_case(c.b, c.a, c.cp.lead), c.same);
  }
}

// `name` is what the header names, without brackets and outer blanks; nullopt means that the line
// is no header.
struct HeaderCase {
  const CodePage& cp;
  std::string line;
  std::optional<std::string> name;
};

// Scanning goes by characters: in "[\x83]]" under 932 the first "]" belongs to 83 5D, so the
// second one closes the header and the name is 83 5D. Trimming must go the same way, or it would
// cut a character in half.
TEST(CodePageNames, HeaderNameEndsAtTheLastBracketOfItsOwn) {
  const std::vector<HeaderCase> cases = {
      // 81 5D is one character under 936: the name ends at the first "]".
      {cp936, "[A.sln] \x81]", "A.sln"},
      {single_byte, "[A.sln] \x81]", "A.sln] \x81"},
      {cp932, "[\x83]", std::nullopt},  // 83 5D: no "]" of its own at all
      {single_byte, "[\x83]", "\x83"},
      {cp932, "[\x83]]", "\x83]"},
      {cp950, "[ \xa5\\.sln ]", "\xa5\\.sln"},
      // A blank byte after a lead byte is that character's second byte.
      {cp936, "[\x81 ]", "\x81 "},
      {single_byte, "[\x81 ]", "\x81"},
      {cp949, "  [\xb0" "A.sln]  ; note", "\xb0" "A.sln"},
      {cp932, "[a]\x83", "a"},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(std::string(c.cp.name) + ": " + c.line);
    const std::optional<std::string_view> got = header_name(c.line, c.cp.lead);
    // Stops here on a mismatch, so that the comparison below never dereferences an empty `c.name`.
    ASSERT_EQ(got.has_value(), c.name.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.name);
    }
  }
}

// As in EditCase, an empty `after` stands for an unchanged text.
struct CodePageEdit {
  const char* what;
  const CodePage& cp;
  std::string before;
  std::vector<std::string> names;
  std::string after;
};

// In the last case the text ends in lead byte 83 and otherwise uses LF. A bare LF after it would
// be taken as the second byte and the new header would run on in the value; with CR LF the lead
// byte takes the CR and the LF still ends the line. The lines after that are plain LF again.
TEST(CodePageNames, EditFindsTheSectionTheReaderFinds) {
  const std::string other = "[\xb0" "A.sln]\r\nSCC_Aux_Path=\"MSSCCI:Other\"\r\nSCC_Project_Name=Other\r\n";
  const std::vector<CodePageEdit> cases = {
      {"ア and ヂ get a section each", cp932, H, {"\x83" "A.vcproj", "\x83" "a.vcproj"},
       H + entries("\x83" "A.vcproj") + entries("\x83" "a.vcproj")},
      {"another provider's 癆.sln stays; 癮.sln gets its own", cp936, H + other, {"\xb0" "a.sln"},
       H + other + entries("\xb0" "a.sln")},
      {"the same under 949", cp949, H + other, {"\xb0" "a.sln"}, H + other + entries("\xb0" "a.sln")},
      {"a header whose second ']' is a trail byte is found by its name", cp936,
       "[A.sln] \x81]\r\nSCC_Aux_Path=old\r\n", {"A.sln"}, "[A.sln] \x81]\r\n" + aux + proj},
      {"5C trail bytes in a name", cp932, H + entries("\x83\\\x95\\.sln"), {"\x83\\\x95\\.sln"}, ""},
      {"an ASCII letter after a double-byte character still folds", cp932, H + entries("\x83" "AB.sln"),
       {"\x83" "Ab.SLN"}, ""},
      {"a text that ends in a lead byte: CR LF before the new section", cp932, "[S]\nk=\x83", {"A.sln"},
       "[S]\nk=\x83\r\n[A.sln]\nSCC_Aux_Path=" + std::string(V) + "\nSCC_Project_Name=" + P + "\n"},
  };
  for (const CodePageEdit& c : cases) {
    SCOPED_TRACE(std::string(c.cp.name) + ": " + c.what);
    const auto updates = bindings(c.names);
    std::string out = "untouched";
    const bool changed = edit_profile(c.before, updates, out, c.cp.lead);
    if (c.after.empty()) {
      EXPECT_FALSE(changed);
      continue;
    }
    ASSERT_TRUE(changed);
    EXPECT_EQ(out, c.after);
    for (const std::string& n : c.names)
      EXPECT_EQ(read_profile_value(out, n, "SCC_Aux_Path", c.cp.lead), std::string_view(V)) << n;
    std::string again;
    EXPECT_FALSE(edit_profile(out, updates, again, c.cp.lead));
  }
}

TEST(CodePageNames, UnbindTakesOutOnlyThisProvidersSections) {
  // 癆.sln is another provider's, 癮.sln this one's: under 936 they are two
  // sections, and only the second goes.
  const std::string other = "[\xb0" "A.sln]\r\nSCC_Aux_Path=\"MSSCCI:Other\"\r\n";
  const std::string ours = "[\xb0" "a.sln]\r\nSCC_Aux_Path=\"Q9SCC#1666##ann##ws\"\r\n";
  const std::string text = H + other + ours;
  std::string out;
  std::vector<std::string_view> removed;
  // A section goes when its SCC_Aux_Path value starts with the given prefix. The prefix is written
  // without a quote although the value in the text opens with one, so the match looks past the
  // quote.
  ASSERT_TRUE(remove_sections(text, "SCC_Aux_Path", "Q9SCC#", out, removed, cp936.lead));
  EXPECT_EQ(out, H + other);
  // Asserted before removed[0] is read, which would be out of bounds on an empty list.
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0], "\xb0" "a.sln");
  EXPECT_EQ(read_profile_value(out, "\xb0" "A.sln", "SCC_Aux_Path", cp936.lead),
            std::string_view("\"MSSCCI:Other\""));
}

TEST(CodePageNames, ACrOrLfAfterALeadByteEndsNoLine) {
  // The reader decodes the text before it splits it into lines: 81 0A is
  // one character, and "x=1" belongs to the value of k.
  const std::string text = "[S]\r\nk=\x81\nx=1\r\n";
  // The value of k runs on to the CR LF after "x=1", so no key x exists. The same bytes read
  // without a table, in the next check, split at the LF and give x its value.
  EXPECT_EQ(read_profile_value(text, "S", "x", cp936.lead), std::nullopt);
  EXPECT_EQ(read_profile_value(text, "S", "x"), std::string_view("1"));
}

struct LineEndCase {
  const char* what;
  std::string text;
  std::string_view eol;
};

// LF is chosen only if the text has line ends and all of them are bare LFs. One CR LF among them,
// lone CRs or no line end at all give CR LF.
TEST(LineEnds, TheFilesOwnOrCrLf) {
  const std::vector<LineEndCase> cases = {
      {"LF only", "a\nb\n", "\n"},
      {"LF only, no final line end", "a\nb", "\n"},
      {"CR LF", "a\r\nb\r\n", "\r\n"},
      {"mixed", "a\nb\r\n", "\r\n"},
      {"CR only", "a\rb\r", "\r\n"},
      {"no line end", "a", "\r\n"},
      {"empty: a new file", "", "\r\n"},
  };
  for (const LineEndCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(line_end_of(c.text), c.eol);
  }
}

// The section goes from its header up to the next header. The blank line before it belongs to the
// text above and stays, and no CR gets into what is left.
TEST(LineEnds, UnbindingAnLfFileKeepsLf) {
  const std::string text = "SCC = This is a source code control file\n\n[A.sln]\nSCC_Aux_Path=\"Q9SCC#x\"\n"
                           "[B.sln]\nSCC_Aux_Path=other\n";
  std::string out;
  std::vector<std::string_view> removed;
  ASSERT_TRUE(remove_sections(text, "SCC_Aux_Path", "Q9SCC#", out, removed));
  EXPECT_EQ(out, "SCC = This is a source code control file\n\n[B.sln]\nSCC_Aux_Path=other\n");
}

}  // namespace
}  // namespace corvane
