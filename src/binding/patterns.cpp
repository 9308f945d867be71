#include "binding/patterns.hpp"
#include "platform/ascii.hpp"

#include <cstddef>

namespace corvane {

namespace {

constexpr std::size_t longest_extension = 9;  // "vsmacros", "etpproxy": 8; room to spare

struct ExtensionTable {
  // Extensions without "*.", grouped by length so that a name is compared
  // with the few extensions of its own length only.
  std::array<std::string_view, 25> ext{};
  std::array<int, 25> index{};
  std::array<std::size_t, longest_extension + 2> first{};  // by length: start in ext
};

constexpr ExtensionTable make_table() {
  ExtensionTable t{};
  std::size_t n = 0;
  for (std::size_t len = 0; len <= longest_extension; ++len) {
    t.first[len] = n;
    for (std::size_t i = 0; i < project_patterns.size(); ++i) {
      std::string_view e = project_patterns[i].substr(2);
      if (e.size() == len) {
        t.ext[n] = e;
        t.index[n] = static_cast<int>(i);
        ++n;
      }
    }
  }
  t.first[longest_extension + 1] = n;
  return t;
}

constexpr ExtensionTable table = make_table();


}  // namespace

int match_project_pattern(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return -1;
  std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > longest_extension) return -1;
  for (std::size_t k = table.first[ext.size()]; k < table.first[ext.size() + 1]; ++k) {
    std::string_view want = table.ext[k];
    std::size_t i = 0;
    while (i < ext.size() && platform::ascii_lower(ext[i]) == want[i]) ++i;
    if (i == ext.size()) return table.index[k];
  }
  return -1;
}

bool PatternSet::add_extension(std::string_view ext) {
  std::string lowered(ext);
  for (char& c : lowered) c = platform::ascii_lower(c);
  if (match_project_pattern("." + lowered) >= 0) return false;
  // "*.a.ext" is held already where "*.ext" is.
  for (const std::string& e : added_)
    if (lowered == e || (lowered.size() > e.size() && lowered.compare(lowered.size() - e.size(), e.size(), e) == 0 &&
                         lowered[lowered.size() - e.size() - 1] == '.'))
      return false;
  added_.push_back(std::move(lowered));
  return true;
}

int PatternSet::match(std::string_view name) const {
  const int p = match_project_pattern(name);
  if (p >= 0 || added_.empty()) return p;
  for (std::size_t i = 0; i < added_.size(); ++i) {
    const std::string& e = added_[i];
    // "*.ext": the name ends in a dot and the extension.
    if (name.size() <= e.size() || name[name.size() - e.size() - 1] != '.') continue;
    const std::string_view tail = name.substr(name.size() - e.size());
    std::size_t k = 0;
    while (k < e.size() && platform::ascii_lower(tail[k]) == e[k]) ++k;
    if (k == e.size()) return static_cast<int>(project_patterns.size() + i);
  }
  return -1;
}

}  // namespace corvane
