#include "binding/profile_edit.hpp"

#include <cstddef>
#include <map>
#include <set>

namespace corvane {

namespace {

constexpr bool is_blank(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' || c == '\x1a';
}

constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

void lower_into(std::string_view s, std::string& out) {
  out.resize(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = lower(s[i]);
}

struct Line {
  std::size_t begin;        // first byte
  std::size_t content_end;  // the line end's first byte, or the text's end
  std::size_t end;          // past the line end
};

void split_lines(std::string_view text, std::vector<Line>& lines) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    std::size_t begin = i;
    while (i < n && text[i] != '\r' && text[i] != '\n') ++i;
    std::size_t content_end = i;
    if (i < n && text[i] == '\r') ++i;
    if (i < n && text[i] == '\n') ++i;
    lines.push_back(Line{begin, content_end, i});
  }
}

enum class Kind { blank, header, comment, entry };

struct Classified {
  Kind kind = Kind::blank;
  std::string_view name;  // section name (header) or key (entry), trimmed
  std::optional<std::string_view> value;
};

Classified classify(std::string_view raw) {
  Classified c;
  std::string_view t = trim(raw);
  if (t.empty()) return c;
  if (t.front() == '[') {
    std::size_t close = t.rfind(']');
    if (close != std::string_view::npos) {
      c.kind = Kind::header;
      c.name = trim(t.substr(1, close - 1));
      return c;
    }
  }
  if (t.front() == ';') {
    c.kind = Kind::comment;
    return c;
  }
  c.kind = Kind::entry;
  std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) {
    c.name = t;
  } else {
    c.name = trim(t.substr(0, eq));
    c.value = trim(t.substr(eq + 1));
  }
  return c;
}

constexpr long none = -1;

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool edit_profile(std::string_view content, std::span<const KeyUpdate> updates, std::string& out) {
  // The distinct sections and keys that the updates name, by their lowered,
  // trimmed spelling. Ordered containers: names come from the tree, and a
  // hash table could be made to collide on every lookup.
  std::map<std::string, std::size_t, std::less<>> slot_of;
  std::vector<std::size_t> update_slot(updates.size());
  std::vector<std::string_view> keys;
  std::vector<std::size_t> update_key(updates.size());
  std::string lowered;
  for (std::size_t u = 0; u < updates.size(); ++u) {
    lower_into(trim(updates[u].section), lowered);
    update_slot[u] = slot_of.try_emplace(lowered, slot_of.size()).first->second;
    std::size_t k = 0;
    while (k < keys.size() && !equals_ignoring_case(keys[k], updates[u].key)) ++k;
    if (k == keys.size()) keys.push_back(updates[u].key);
    update_key[u] = k;
  }
  const std::size_t slots = slot_of.size();
  const std::size_t nkeys = keys.size();

  // One pass over the text: where each named section stands (its first
  // occurrence), its last non-blank line, and the first line of each key.
  std::vector<Line> lines;
  split_lines(content, lines);
  std::vector<long> header_line(slots, none), last_line(slots, none), key_line(slots * nkeys, none);
  long current = none;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    Classified c = classify(content.substr(l.begin, l.content_end - l.begin));
    if (c.kind == Kind::blank) continue;
    if (c.kind == Kind::header) {
      current = none;
      lower_into(c.name, lowered);
      auto it = slot_of.find(lowered);
      if (it != slot_of.end() && header_line[it->second] == none) {
        current = static_cast<long>(it->second);
        header_line[it->second] = last_line[it->second] = static_cast<long>(i);
      }
      continue;
    }
    if (current == none) continue;
    last_line[static_cast<std::size_t>(current)] = static_cast<long>(i);
    if (c.kind != Kind::entry) continue;
    for (std::size_t k = 0; k < nkeys; ++k) {
      long& at = key_line[static_cast<std::size_t>(current) * nkeys + k];
      if (at == none && equals_ignoring_case(c.name, keys[k])) at = static_cast<long>(i);
    }
  }

  // The updates, in order. A key keeps its current value as the updates
  // change it, so that a later update of the same key sees an earlier one.
  struct Added {
    std::string_view key;
    std::string_view value;
  };
  struct Replaced {
    std::size_t line;
    std::string_view key;  // as spelled in the text
    std::string_view value;
  };
  std::vector<Replaced> replaced;
  std::vector<long> replaced_at(lines.size(), none);        // index into replaced
  std::vector<std::vector<Added>> added(slots);             // per slot
  std::vector<long> added_at(slots * nkeys, none);          // index into added[slot]
  std::vector<std::size_t> new_sections;                    // slots, in order of creation
  std::vector<std::string_view> new_section_name(slots);
  std::vector<bool> created(slots, false);

  for (std::size_t u = 0; u < updates.size(); ++u) {
    const std::size_t s = update_slot[u];
    const std::size_t k = update_key[u];
    const KeyUpdate& up = updates[u];
    if (header_line[s] == none && !created[s]) {
      created[s] = true;
      new_section_name[s] = up.section;
      new_sections.push_back(s);
    }
    const long at_line = key_line[s * nkeys + k];
    if (at_line != none) {
      const std::size_t li = static_cast<std::size_t>(at_line);
      long r = replaced_at[li];
      if (r != none) {
        replaced[static_cast<std::size_t>(r)].value = up.value;
        continue;
      }
      const Line& l = lines[li];
      Classified c = classify(content.substr(l.begin, l.content_end - l.begin));
      if (c.value && *c.value == up.value) continue;
      replaced_at[li] = static_cast<long>(replaced.size());
      replaced.push_back(Replaced{li, c.name, up.value});
      continue;
    }
    long& a = added_at[s * nkeys + k];
    if (a == none) {
      a = static_cast<long>(added[s].size());
      added[s].push_back(Added{up.key, up.value});
    } else {
      added[s][static_cast<std::size_t>(a)].value = up.value;
    }
  }

  // What counts is the end: a key whose later updates brought it back to
  // the value it has in the text keeps its line as it is.
  bool changed = false;
  for (const std::vector<Added>& a : added) changed = changed || !a.empty();
  for (const Replaced& r : replaced) {
    const Line& l = lines[r.line];
    Classified c = classify(content.substr(l.begin, l.content_end - l.begin));
    if (c.value && *c.value == r.value) replaced_at[r.line] = none;
    else changed = true;
  }
  if (!changed) return false;

  // Keys added to existing sections go after the section's last non-blank
  // line.
  std::vector<long> insert_after(lines.size(), none);  // slot whose keys follow the line
  for (std::size_t s = 0; s < slots; ++s)
    if (header_line[s] != none && !added[s].empty())
      insert_after[static_cast<std::size_t>(last_line[s])] = static_cast<long>(s);

  auto put_entry = [&out](std::string_view key, std::string_view value) {
    out.append(key);
    out += '=';
    out.append(value);
    out.append("\r\n");
  };

  out.clear();
  out.reserve(content.size() + 64 * updates.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    const long r = replaced_at[i];
    if (r != none) {
      put_entry(replaced[static_cast<std::size_t>(r)].key, replaced[static_cast<std::size_t>(r)].value);
    } else {
      out.append(content.substr(l.begin, l.end - l.begin));
    }
    const long s = insert_after[i];
    if (s == none) continue;
    if (r == none && l.end == l.content_end) out.append("\r\n");
    for (const Added& a : added[static_cast<std::size_t>(s)]) put_entry(a.key, a.value);
  }
  if (!new_sections.empty() && !out.empty() && out.back() != '\r' && out.back() != '\n')
    out.append("\r\n");
  for (std::size_t s : new_sections) {
    out += '[';
    out.append(new_section_name[s]);
    out.append("]\r\n");
    for (const Added& a : added[s]) put_entry(a.key, a.value);
  }
  return true;
}

std::vector<ProfileEntry> read_profile(std::string_view content) {
  std::vector<ProfileEntry> entries;
  std::vector<Line> lines;
  split_lines(content, lines);
  std::set<std::string, std::less<>> seen_sections;
  std::set<std::string, std::less<>> seen_keys;  // within the current section
  std::string lowered;
  bool in_section = false;
  std::string_view section;
  for (const Line& l : lines) {
    Classified c = classify(content.substr(l.begin, l.content_end - l.begin));
    if (c.kind == Kind::header) {
      lower_into(c.name, lowered);
      in_section = seen_sections.insert(lowered).second;
      section = c.name;
      seen_keys.clear();
      continue;
    }
    if (!in_section || c.kind != Kind::entry) continue;
    lower_into(c.name, lowered);
    if (seen_keys.insert(lowered).second) entries.push_back(ProfileEntry{section, c.name, c.value});
  }
  return entries;
}

std::optional<std::string_view> read_profile_value(std::string_view content, std::string_view section,
                                                   std::string_view key) {
  std::string_view want_section = trim(section);
  std::string_view want_key = trim(key);
  for (const ProfileEntry& e : read_profile(content))
    if (equals_ignoring_case(e.section, want_section) && equals_ignoring_case(e.key, want_key)) {
      // Only the first section of a name is seen, so the first match decides.
      return e.value;
    }
  return std::nullopt;
}

}  // namespace corvane

namespace corvane {

namespace {

// A value as the reader hands it over: one pair of matching quotes around
// it taken off.
std::string_view unquoted(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

bool remove_sections(std::string_view content, std::string_view key, std::string_view prefix, std::string& out,
                     std::vector<std::string_view>& removed) {
  removed.clear();
  std::vector<Line> lines;
  split_lines(content, lines);
  // Each section's lines run from its header to the next header; the
  // first line of `key` in it decides.
  std::vector<bool> drop(lines.size(), false);
  std::size_t i = 0;
  bool any = false;
  while (i < lines.size()) {
    const Line& l = lines[i];
    Classified c = classify(content.substr(l.begin, l.content_end - l.begin));
    if (c.kind != Kind::header) {
      ++i;
      continue;
    }
    const std::size_t header = i;
    const std::string_view name = c.name;
    bool decided = false;
    bool matches = false;
    for (++i; i < lines.size(); ++i) {
      const Line& m = lines[i];
      Classified e = classify(content.substr(m.begin, m.content_end - m.begin));
      if (e.kind == Kind::header) break;
      if (decided || e.kind != Kind::entry || !equals_ignoring_case(e.name, key)) continue;
      decided = true;
      matches = e.value && unquoted(*e.value).substr(0, prefix.size()) == prefix;
    }
    if (!matches) continue;
    any = true;
    removed.push_back(name);
    for (std::size_t k = header; k < i; ++k) drop[k] = true;
  }
  if (!any) return false;
  out.clear();
  out.reserve(content.size());
  for (std::size_t k = 0; k < lines.size(); ++k)
    if (!drop[k]) out.append(content.substr(lines[k].begin, lines[k].end - lines[k].begin));
  return true;
}

bool holds_only_header(std::string_view content, std::string_view header_key, std::string_view header_value) {
  std::vector<Line> lines;
  split_lines(content, lines);
  for (const Line& l : lines) {
    Classified c = classify(content.substr(l.begin, l.content_end - l.begin));
    if (c.kind == Kind::blank) continue;
    if (c.kind != Kind::entry || !c.value || !equals_ignoring_case(c.name, header_key) ||
        !equals_ignoring_case(*c.value, header_value))
      return false;
  }
  return true;
}

}  // namespace corvane
