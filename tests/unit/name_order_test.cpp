// The order in which corvane takes a directory's names: NTFS's, by the
// upper-cased form's UTF-16 code units, ties by code point.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "binding/name_order.hpp"

namespace corvane {
namespace {

TEST(NameOrder, NamesSortAsNtfsListsThem) {
  struct Case {
    std::string first, second;
  };
  const Case cases[] = {
      {"App.vbp", "Core.vbp"},
      {"app.vbp", "Core.vbp"},          // letters by their upper case
      {"Core.vbp", "tools.vbp"},
      {"A.sln", "a.sln"},               // equal but for case: by code point
      {"App", "App.sln"},               // a name before its extensions
      {"Ab", "a_b"},                    // '_' (0x5F) after 'B' (0x42), where upper case puts 'b'
      {"App.sln", "a]b.sln"},           // ']' (0x5D) after 'P' (0x50)
      {"Zebra", "\xc3\xa9t\xc3\xa9"},   // U+00C9 (É) after Z
      {"F\xc3\xaate", "\xc3\xa9t\xc3\xa9"},  // F (0x46) before É (0xC9)
      {"\xc3\xa9", "\xc3\x89x"},        // é is É: "É" before "Éx"
      {"\xc3\x89", "\xc3\xa9"},         // É and é equal upper-cased: by code point
      {"\xd0\xb0", "\xd0\x91"},         // Cyrillic а (А, U+0410) before Б (U+0411)
      {"\xce\xb1", "\xce\x92"},         // Greek α (Α) before Β
      {"\xc4\x81", "\xc4\x82"},         // ā (Ā, U+0100) before Ă (U+0102)
      // A character past U+FFFF is two surrogates (D800 to DBFF first),
      // which come before U+E000 to U+FFFF, unlike their code points.
      {"\xf0\x9f\x98\x80", "\xef\xbc\xa1"},  // U+1F600 before U+FF21 (full-width A)
      {"\xef\xbd\x81", "\xef\xbc\xa2"},      // full-width a (A, U+FF21) before B (U+FF22)
      // A byte that begins no UTF-8 character after every real one below U+DC00.
      {"\xed\x9f\xbf", "\xff"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(name_before(c.first, c.second)) << c.first << " < " << c.second;
    EXPECT_FALSE(name_before(c.second, c.first)) << c.second << " > " << c.first;
    EXPECT_FALSE(name_before(c.first, c.first)) << c.first;
  }
}

TEST(NameOrder, ASharedStartThatEndsInsideACharacterIsComparedWhole) {
  // U+00E9 (C3 A9) and U+00C9 (C3 89) share their first byte: compared as
  // characters they are equal upper-cased, and the rest decides.
  EXPECT_TRUE(name_before("\xc3\xa9" "a", "\xc3\x89" "b"));
  EXPECT_FALSE(name_before("\xc3\x89" "b", "\xc3\xa9" "a"));
}

TEST(NameOrder, ThreeProjectFilesComeOutOneWayWhateverTheirListing) {
  std::vector<std::string> names = {"Tools.vbp", "App.vbp", "core.vbp"};
  const std::vector<std::string> expected = {"App.vbp", "core.vbp", "Tools.vbp"};
  std::sort(names.begin(), names.end());
  do {
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end(), name_before);
    EXPECT_EQ(sorted, expected);
  } while (std::next_permutation(names.begin(), names.end()));
}

}  // namespace
}  // namespace corvane
