#include "binding/walk.hpp"

#include <algorithm>

#include "binding/patterns.hpp"
#include "binding/writer.hpp"

namespace corvane {

namespace {

constexpr std::string_view unrepresentable_reason = "name cannot be represented in the ANSI code page";

void walk_level(RunState& st, std::size_t depth) {
  WorkBuffers& w = st.work;
  if (w.listings.size() <= depth) w.listings.emplace_back();
  platform::Listing& listing = w.listings[depth];
  Status s = st.fs.list_directory(w.path, listing);
  if (!s.ok()) {
    if (depth == 0 && s.code == Errc::not_found) report_failure(st, w.path, "no such directory");
    else if (depth == 0 && s.code == Errc::not_directory) report_failure(st, w.path, "not a directory");
    else report_failure(st, w.path, s.reason);
    return;
  }
  bind_projects_in_dir(st, listing);
  for (const platform::DirEntry& e : listing.entries) {
    std::string_view name = listing.name(e);
    if (name.front() == '.' || e.kind != platform::EntryKind::directory) continue;
    const std::size_t parent_len = w.path.size();
    platform::append_component(w.path, name);
    if (e.unrepresentable) report_failure(st, w.path, unrepresentable_reason);
    else walk_level(st, depth + 1);
    w.path.resize(parent_len);
  }
}

}  // namespace

void walk_directory(RunState& st, std::string_view root) {
  st.work.path.assign(root);
  walk_level(st, 0);
}

void bind_projects_in_dir(RunState& st, const platform::Listing& listing) {
  WorkBuffers& w = st.work;
  w.matched.clear();
  w.temp_files.clear();
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const platform::DirEntry& e = listing.entries[i];
    std::string_view name = listing.name(e);
    int p = match_project_pattern(name);
    if (p >= 0) w.matched.push_back((static_cast<std::uint64_t>(p) << 32) | i);
    else if (e.kind == platform::EntryKind::file && platform::temp_file_owner(name)) w.temp_files.push_back(name);
  }
  if (w.matched.empty()) return;
  // Pattern index in the high half, listing index in the low: sorting puts
  // the files pattern by pattern, each pattern's in listing order.
  std::sort(w.matched.begin(), w.matched.end());
  w.names.clear();
  for (std::uint64_t m : w.matched) {
    const platform::DirEntry& e = listing.entries[m & 0xffffffffu];
    std::string_view name = listing.name(e);
    if (e.unrepresentable) {
      std::string path = w.path;
      platform::append_component(path, name);
      report_failure(st, path, unrepresentable_reason);
      continue;
    }
    w.names.push_back(name);
  }
  if (!w.names.empty()) update_binding_file(st, w.path, w.names, w.temp_files);
}

}  // namespace corvane
