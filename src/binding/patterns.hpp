// The solution and project files that corvane binds, by name.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Tried in this order in every directory; the order sets the order of the
// bindings within a directory. Each pattern is "*." and an extension.
inline constexpr std::array<std::string_view, 25> project_patterns = {
    "*.sln",     "*.vbproj",  "*.vbdproj", "*.vbp",     "*.csproj",
    "*.csdproj", "*.vjsproj", "*.vcproj",  "*.dsp",     "*.mdp",
    "*.mak",     "*.vfpproj", "*.vdp",     "*.vdproj",  "*.dbp",
    "*.vsmproj", "*.vsmacros", "*.hwproj", "*.etp",     "*.etpproxy",
    "*.actproj", "*.atp",     "*.dmp",     "*.mdmp",    "*.dsw",
};

// The index in project_patterns of the pattern that `name` matches, or -1.
// A name matches "*.ext" when it ends in a dot and the extension, letters
// compared without regard to ASCII case; the star may match nothing, so
// ".sln" is matched too. Since no extension holds a dot, a name matches at
// most one pattern.
int match_project_pattern(std::string_view name);

// The table's patterns and, after them, extensions that the user added.
class PatternSet {
 public:
  PatternSet() = default;

  // Adds "*.ext" after the patterns held so far; `ext` has no leading dot
  // and may hold dots of its own ("vcxproj.user"). False, adding nothing,
  // when a pattern of that extension is already held.
  bool add_extension(std::string_view ext);

  // The index of the first pattern that `name` matches, or -1: the table's
  // first (0 to 24), then the added ones in the order they were added.
  int match(std::string_view name) const;

  // The extensions added, in lower case, in the order they were added.
  const std::vector<std::string>& added() const { return added_; }

 private:
  std::vector<std::string> added_;  // lower case
};

}  // namespace corvane
