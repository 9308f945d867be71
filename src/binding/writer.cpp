#include "binding/writer.hpp"

#include <algorithm>

namespace corvane {

namespace {

bool holds_control_character(std::string_view name) {
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

bool starts_utf16(std::string_view content) {
  return content.size() >= 2 && ((content[0] == '\xff' && content[1] == '\xfe') ||
                                 (content[0] == '\xfe' && content[1] == '\xff'));
}

// The part of a path below the root of the tree being walked: what progress
// lines print behind their dot.
std::string_view below_root(const RunState& st, std::string_view path) {
  std::size_t n = std::min(st.display_root_len, path.size());
  // A root that ends in the separator ("/") keeps it: it begins the rest.
  if (n > 0 && path[n - 1] == platform::path_separator) --n;
  return path.substr(n);
}

bool prints_progress(const RunState& st) { return !st.quiet && st.mode != Mode::check; }

void print_line(RunState& st, std::string_view label, std::string_view rel, std::string_view name) {
  std::string& line = st.work.line;
  line.assign(label);
  line += '.';
  line.append(rel);
  if (!name.empty()) platform::append_component(line, name);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), st.streams.out);
}

}  // namespace

void write_binding(RunState& st, const std::string& dir, std::string_view name) {
  if (prints_progress(st)) print_line(st, "Writing binding for: ", below_root(st, dir), name);
  st.work.updates.push_back(KeyUpdate{name, "SCC_Aux_Path", st.aux_path_value});
  st.work.updates.push_back(KeyUpdate{name, "SCC_Project_Name", project_name});
}

void update_binding_file(RunState& st, const std::string& dir, std::span<const std::string_view> names,
                         std::span<const std::string_view> temp_files) {
  WorkBuffers& w = st.work;
  // Whatever becomes of the binding file below, what a kill left beside it
  // goes: also when the bindings turn out current. Dry runs and checks
  // change nothing, this included.
  for (std::string_view name : st.mode == Mode::write ? temp_files : std::span<const std::string_view>{}) {
    Status s = st.fs.remove_stale_temp_file(dir, name);
    if (s.ok()) continue;
    std::string file = dir;
    platform::append_component(file, name);
    report_failure(st, file, "cannot remove stale temporary file: " + s.reason);
  }
  std::string& path = w.file_path;
  path.assign(dir);
  platform::append_component(path, binding_file_name);

  // Names that cannot stand in a section header are reported, not bound.
  std::size_t bindable = 0;
  for (std::string_view name : names) {
    if (!holds_control_character(name)) {
      ++bindable;
      continue;
    }
    std::string file = dir;
    platform::append_component(file, name);
    report_failure(st, file, "name holds a control character and cannot be bound");
  }
  if (bindable == 0) return;

  platform::FileInfo info;
  Status s = st.fs.read_file(path, w.content, info);
  const bool exists = s.ok();
  if (!exists && s.code != Errc::not_found) {
    report_status(st, path, s);
    return;
  }
  if (exists && starts_utf16(w.content)) {
    report_failure(st, path, "UTF-16 text is not supported; the file is left as it is");
    return;
  }
  if (!exists) {
    if (st.mode == Mode::check) {
      print_line(st, "Missing binding file: ", below_root(st, path), {});
      ++st.out_of_date;
      return;
    }
    if (prints_progress(st)) print_line(st, "Creating new binding file: ", below_root(st, path), {});
    w.content.assign(binding_file_header);
  }

  w.updates.clear();
  for (std::string_view name : names)
    if (!holds_control_character(name)) write_binding(st, dir, name);

  const bool changed = edit_profile(w.content, w.updates, w.edited);
  if (exists && !changed) return;
  if (st.mode == Mode::check) {
    print_line(st, "Out of date: ", below_root(st, path), {});
    ++st.out_of_date;
    return;
  }
  if (exists && info.read_only) {
    report_failure(st, path, "read-only");
    return;
  }
  if (st.mode == Mode::dry_run) return;
  const std::string& bytes = changed ? w.edited : w.content;
  Status r = st.fs.replace_file(dir, path, bytes, exists ? &info : nullptr);
  report_status(st, path, r);
}

}  // namespace corvane
