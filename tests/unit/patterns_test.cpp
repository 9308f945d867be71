#include <gtest/gtest.h>

#include "binding/patterns.hpp"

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

TEST(ProjectPatterns, NamesThatAreNoProjectFiles) {
  for (const char* name : {"App", "App.", "App.sl", "App.slnx", "App.sln.bak", "App_sln", "notes.makefile",
                           "x.vcxproj", "sln", "", ".", "App.s\xc3\xb6n", "App.sLn "}) {
    EXPECT_EQ(match_project_pattern(name), -1) << testing::PrintToString(name);
  }
}

TEST(ProjectPatterns, OnlyTheLastExtensionCounts) {
  EXPECT_EQ(match_project_pattern("a.sln.vcproj"), 7);
  EXPECT_EQ(match_project_pattern(".old.sln"), 0);
  EXPECT_EQ(match_project_pattern("a.b.c.DSW"), 24);
}

}  // namespace
}  // namespace corvane
