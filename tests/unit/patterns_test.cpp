#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "binding/patterns.hpp"
#include "platform/fs.hpp"
#include "support.hpp"

namespace corvane {
namespace {

TEST(ProjectPatterns, EveryPatternMatchesItsOwnExtensionInAnyCase) {
  for (std::size_t i = 0; i < project_patterns.size(); ++i) {
    std::string ext(project_patterns[i].substr(1));  // ".sln"
    std::string upper = ext;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(match_project_pattern("App" + ext), static_cast<int>(i)) << ext;
    EXPECT_EQ(match_project_pattern("APP" + upper), static_cast<int>(i)) << upper;
    EXPECT_EQ(match_project_pattern(ext), static_cast<int>(i)) << "the star matches nothing: " << ext;
  }
}

TEST(ProjectPatterns, NamesThatAreNoProjectFilesMatchNoPattern) {
  for (const char* name : {"App", "App.", "App.sl", "App.slnx", "App.sln.bak", "App_sln", "notes.makefile",
                           "x.vcxproj", "sln", "", ".", "App.s\xc3\xb6n", "App.sLn "}) {
    EXPECT_EQ(match_project_pattern(name), -1) << ::testing::PrintToString(name);
  }
}

TEST(ProjectPatterns, OnlyTheLastExtensionCounts) {
  EXPECT_EQ(match_project_pattern("a.sln.vcproj"), 7);
  EXPECT_EQ(match_project_pattern(".old.sln"), 0);
  EXPECT_EQ(match_project_pattern("a.b.c.DSW"), 24);
}

// The temporary files of a replacement: "MSSCC~" and six random characters
// (0-9, A-Z), as long as the binding file's own name, matching no project
// pattern, and a different one at each call.
TEST(TempFileNames, HaveTheFormMatchNoProjectAndDifferFromCallToCall) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = platform::random_temp_file_name();
    EXPECT_TRUE(platform::is_temp_file_name(name)) << name;
    EXPECT_EQ(name.size(), std::string_view("MSSCCPRJ.SCC").size()) << name;
    EXPECT_EQ(match_project_pattern(name), -1) << name;
    seen.insert(name);
  }
  // 36^6 names: a repeat among a thousand draws is a broken generator.
  EXPECT_EQ(seen.size(), 1000u);
  struct Case {
    const char* name;
    bool form;
  };
  const Case cases[] = {
      {"MSSCC~000000", true}, {"MSSCC~ZZZZZZ", true},  {"MSSCC~00000a", false},
      {"MSSCC~00000", false}, {"MSSCC~0000000", false}, {"MSSCC-000001", false},
      {"mssCC~000001", false}, {"MSSCC~0000 1", false}, {"MSSCCPRJ.SCC", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::is_temp_file_name(c.name), c.form) << c.name;
}

// Names are matched as listed: a file whose short (8.3) name would match a
// pattern (NOTES~1.MAK, X~1.SLN, PROJ~1.VBP on Windows) is no project file
// unless its own name matches.
TEST(ProjectPatterns, AListedFileMatchesByItsOwnNameNeverByItsShortName) {
  testing::ScratchDir dir("short-names");
  for (const char* name : {"notes.makefile", "x.slnx", "Proj.vbproj"}) testing::write_file(dir / name, "x");
  platform::FileSystem fs;
  platform::Directory d;
  ASSERT_TRUE(fs.open_root(dir.path().string(), d).ok());
  platform::Listing listing;
  ASSERT_TRUE(fs.list_directory(d, listing).ok());
  std::vector<std::string> matched;
  for (const platform::DirEntry& e : listing.entries)
    if (match_project_pattern(listing.name(e)) >= 0) matched.emplace_back(listing.name(e));
  EXPECT_EQ(matched, std::vector<std::string>{"Proj.vbproj"});
}

}  // namespace
}  // namespace corvane
