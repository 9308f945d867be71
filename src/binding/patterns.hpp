// The solution and project files that corvane binds, by name.
#pragma once

#include <array>
#include <string_view>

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

}  // namespace corvane
