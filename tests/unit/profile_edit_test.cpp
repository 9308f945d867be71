#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding/profile_edit.hpp"

namespace corvane {
namespace {

constexpr const char* V = "\"Q9SCC#1666##ann##ws\"";
constexpr const char* P = "Tandrell Project";
const std::string H = "SCC = This is a source code control file\r\n\r\n";

std::string entries(const std::string& section) {
  return "[" + section + "]\r\nSCC_Aux_Path=" + V + "\r\nSCC_Project_Name=" + P + "\r\n";
}

std::vector<KeyUpdate> bindings(const std::vector<std::string>& names) {
  std::vector<KeyUpdate> u;
  for (const std::string& n : names) {
    u.push_back({n, "SCC_Aux_Path", V});
    u.push_back({n, "SCC_Project_Name", P});
  }
  return u;
}

struct EditCase {
  const char* what;
  std::string before;
  std::vector<std::string> names;
  std::string after;  // empty: unchanged
};

const std::string aux = std::string("SCC_Aux_Path=") + V + "\r\n";
const std::string proj = std::string("SCC_Project_Name=") + P + "\r\n";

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
    {"LF-only lines stay LF", "[App.sln]\nSCC_Aux_Path=old\nx=1\n", {"App.sln"},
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
    std::string out = "untouched";
    const bool changed = edit_profile(c.before, updates, out);
    if (c.after.empty()) {
      EXPECT_FALSE(changed);
      EXPECT_EQ(out, "untouched");
      continue;
    }
    ASSERT_TRUE(changed);
    EXPECT_EQ(out, c.after);

    // What the reader sees afterwards: the new values, and every other key
    // as before.
    for (const std::string& n : c.names) {
      EXPECT_EQ(read_profile_value(out, n, "SCC_Aux_Path"), std::string_view(V));
      EXPECT_EQ(read_profile_value(out, n, "SCC_Project_Name"), std::string_view(P));
    }
    for (const ProfileEntry& e : read_profile(c.before)) {
      const bool binding_key =
          equals_ignoring_case(e.key, "SCC_Aux_Path") || equals_ignoring_case(e.key, "SCC_Project_Name");
      bool edited = false;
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

TEST(EditProfile, ALaterUpdateOfTheSameKeyWins) {
  const std::vector<KeyUpdate> updates = {
      {"S", "k", "one"}, {"S", "k", "two"}, {"T", "k", "x"}, {"T", "k", "y"}};
  std::string out;
  ASSERT_TRUE(edit_profile("[T]\r\nk=old\r\n", updates, out));
  EXPECT_EQ(out, "[T]\r\nk=y\r\n[S]\r\nk=two\r\n");
}

TEST(EditProfile, RepeatingACurrentValueChangesNothing) {
  // The same value set twice over an already current key leaves the text alone.
  const std::vector<KeyUpdate> updates = {{"S", "k", "v"}, {"S", "k", "v"}};
  std::string out;
  EXPECT_FALSE(edit_profile("[S]\nk=v", updates, out));
}

TEST(ReadProfile, SeesWhatThePlatformReaderSees) {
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
  EXPECT_EQ(read_profile_value(text, "a", "KEY"), std::string_view("one"));
  EXPECT_EQ(read_profile_value(text, " A ", "key"), std::string_view("one"));
  EXPECT_EQ(read_profile_value(text, "A", "bare"), std::nullopt);
  EXPECT_EQ(read_profile_value(text, "A", ";c"), std::nullopt);
  EXPECT_EQ(read_profile_value(text, "A", "hidden"), std::nullopt);
  EXPECT_EQ(read_profile_value(text, "B", "q"), std::string_view("\"quoted\""));
  EXPECT_EQ(read_profile_value(text, "B", "e"), std::string_view(""));
  EXPECT_EQ(read_profile_value(text, "", "SCC"), std::nullopt);
}

}  // namespace
}  // namespace corvane
