#include "binding/patterns.hpp"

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

constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

int match_project_pattern(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return -1;
  std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > longest_extension) return -1;
  for (std::size_t k = table.first[ext.size()]; k < table.first[ext.size() + 1]; ++k) {
    std::string_view want = table.ext[k];
    std::size_t i = 0;
    while (i < ext.size() && lower(ext[i]) == want[i]) ++i;
    if (i == ext.size()) return table.index[k];
  }
  return -1;
}

}  // namespace corvane
