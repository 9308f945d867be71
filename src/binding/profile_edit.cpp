#include "binding/profile_edit.hpp"
#include "platform/ascii.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>

namespace corvane {

namespace {

using platform::LeadBytes;

constexpr bool is_blank(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' || c == '\x1a';
}

using platform::ascii_lower;

// The length of the character that begins at s[i]: two for a lead byte
// with a byte after it, else one.
std::size_t char_length(std::string_view s, std::size_t i, const LeadBytes& lead) {
  return lead[s[i]] && i + 1 < s.size() ? 2 : 1;
}

// `s` without blank characters at its ends. No blank is a lead byte, so
// the front is trimmed bytewise; at the end a blank byte may be the second
// byte of a character, so a double-byte text is walked from its start.
std::string_view trim(std::string_view s, const LeadBytes& lead) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  if (!lead.any()) {
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
  }
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = char_length(s, i, lead);
    if (n == 2 || !is_blank(s[i])) end = i + n;
    i += n;
  }
  return s.substr(0, end);
}

// Where the first (or, with `last`, the last) character `c` of `s` stands.
std::size_t find_char(std::string_view s, char c, bool last, const LeadBytes& lead) {
  if (!lead.any()) return last ? s.rfind(c) : s.find(c);
  std::size_t found = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = char_length(s, i, lead);
    if (n == 1 && s[i] == c) {
      found = i;
      if (!last) break;
    }
    i += n;
  }
  return found;
}

void lower_into(std::string_view s, std::string& out, const LeadBytes& lead) {
  out.resize(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (char_length(s, i, lead) == 2) {
      out[i] = s[i];
      out[i + 1] = s[i + 1];
      i += 2;
    } else {
      out[i] = ascii_lower(s[i]);
      ++i;
    }
  }
}

struct Line {
  std::size_t begin;        // first byte
  std::size_t content_end;  // the line end's first byte, or the text's end
  std::size_t end;          // past the line end
};

// A CR or LF that is the second byte of a character ends no line.
void split_lines(std::string_view text, std::vector<Line>& lines, const LeadBytes& lead) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    std::size_t begin = i;
    while (i < n && text[i] != '\r' && text[i] != '\n') i += char_length(text, i, lead);
    std::size_t content_end = i;
    if (i < n && text[i] == '\r') ++i;
    if (i < n && text[i] == '\n') ++i;
    lines.push_back(Line{begin, content_end, i});
  }
}

// The line end of the text's own lines, for the lines the editor writes.
std::string_view line_end_of(std::string_view text, const std::vector<Line>& lines) {
  bool any = false;
  for (const Line& l : lines) {
    if (l.end == l.content_end) continue;
    if (l.end - l.content_end != 1 || text[l.content_end] != '\n') return "\r\n";
    any = true;
  }
  return any ? "\n" : "\r\n";
}

// What ends `line`, a last line without a line end, when a line follows
// it. A text that ends in a lead byte would join it with the next byte:
// with CR LF the CR becomes that character's second byte and the LF still
// ends the line.
std::string_view break_after(std::string_view line, std::string_view eol, const LeadBytes& lead) {
  if (!lead.any()) return eol;
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t n = char_length(line, i, lead);
    if (i + n == line.size()) return n == 1 && lead[line[i]] ? "\r\n" : eol;
    i += n;
  }
  return eol;
}

enum class Kind { blank, header, comment, entry };

// A name or value up to its first NUL: the reader holds them as C strings,
// so a NUL ends what it compares and returns (after the trimming, which
// takes the whole text up to "]" or "=" and the line's end).
std::string_view until_nul(std::string_view s) { return s.substr(0, s.find('\0')); }

// A text as the reader reads it: after a UTF-8 byte-order mark, which it
// skips, in UTF-8 (no lead bytes); else in the code page of `lead`.
struct Text {
  std::string_view mark;  // the mark, or empty
  std::string_view body;  // what follows it
  const LeadBytes& lead;
};

Text text_of(std::string_view content, const LeadBytes& lead) {
  if (starts_with_utf8_mark(content))
    return Text{content.substr(0, utf8_mark.size()), content.substr(utf8_mark.size()), platform::no_lead_bytes};
  return Text{{}, content, lead};
}

struct Classified {
  Kind kind = Kind::blank;
  std::string_view name;  // section name (header) or key (entry), trimmed
  std::optional<std::string_view> value;
};

Classified classify(std::string_view raw, const LeadBytes& lead) {
  Classified c;
  std::string_view t = trim(raw, lead);
  if (t.empty()) return c;
  if (t.front() == '[') {
    std::size_t close = find_char(t, ']', true, lead);
    if (close != std::string_view::npos) {
      c.kind = Kind::header;
      c.name = until_nul(trim(t.substr(1, close - 1), lead));
      return c;
    }
  }
  if (t.front() == ';') {
    c.kind = Kind::comment;
    return c;
  }
  c.kind = Kind::entry;
  std::size_t eq = find_char(t, '=', false, lead);
  if (eq == std::string_view::npos) {
    c.name = until_nul(t);
  } else {
    c.name = until_nul(trim(t.substr(0, eq), lead));
    c.value = until_nul(trim(t.substr(eq + 1), lead));
  }
  return c;
}

// Whether the line `l` of `text` is a section header.
bool header_at(std::string_view text, const Line& l, const LeadBytes& lead) {
  return classify(text.substr(l.begin, l.content_end - l.begin), lead).kind == Kind::header;
}

constexpr long none = -1;


// A value as the reader hands it over: one pair of matching quotes around
// it taken off.
std::string_view unquoted(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}


// What edit_profile does to a text, worked out before anything is written:
// the sections and keys that the updates name (scan_updates), where the
// text has them (scan_text), what each update changes (plan_updates), and
// from that the output (render).
struct Added {
  std::string_view key;
  std::string_view value;
};

struct Replaced {
  std::size_t line;
  std::string_view key;                    // as spelled in the text
  std::optional<std::string_view> before;  // the value in the text
  std::string_view value;                  // the value once every update is applied
};

struct PlannedSection {
  std::string_view name;     // as the first update that names it spells it: the header of a new section
  long header = none;        // its first header line in the text; none for a section to be added
  long last = none;          // its last non-blank line
  std::vector<Added> added;  // the keys it lacks, in the order of the updates, with their last values
};

struct Plan {
  std::vector<Line> lines;
  std::vector<std::string_view> keys;     // the distinct keys of the updates
  std::vector<PlannedSection> sections;   // the distinct sections, in the order the updates name them
  std::vector<std::size_t> update_section, update_key;  // each update's, indices into those
  // By section * keys.size() + key: the key's first line in the section,
  // and its index in the section's `added`; none where there is none.
  std::vector<long> key_line, added_at;
  std::vector<Replaced> replaced;
  std::vector<long> replaced_at;  // by line: index into replaced, or none
  bool break_mark = false;        // a line end goes between the byte-order mark and a header

  long& key_line_of(std::size_t section, std::size_t key) { return key_line[section * keys.size() + key]; }
  long& added_at_of(std::size_t section, std::size_t key) { return added_at[section * keys.size() + key]; }
};

// Sections and keys by their lowered, trimmed spelling. Ordered: names come
// from the tree, and a hash table could be made to collide on every lookup.
using SectionIndex = std::map<std::string, std::size_t, std::less<>>;

// The distinct sections and keys that the updates name, each update's.
void scan_updates(std::span<const KeyUpdate> updates, const LeadBytes& lead, Plan& p, SectionIndex& index) {
  std::string lowered;
  p.update_section.resize(updates.size());
  p.update_key.resize(updates.size());
  for (std::size_t u = 0; u < updates.size(); ++u) {
    lower_into(trim(updates[u].section, lead), lowered, lead);
    const auto [it, added] = index.try_emplace(lowered, p.sections.size());
    if (added) {
      p.sections.emplace_back();
      p.sections.back().name = updates[u].section;
    }
    p.update_section[u] = it->second;
    std::size_t k = 0;
    while (k < p.keys.size() && !equals_ignoring_case(p.keys[k], updates[u].key, lead)) ++k;
    if (k == p.keys.size()) p.keys.push_back(updates[u].key);
    p.update_key[u] = k;
  }
  p.key_line.assign(p.sections.size() * p.keys.size(), none);
  p.added_at.assign(p.sections.size() * p.keys.size(), none);
}

// One pass over the text: where each named section stands (its first
// occurrence), its last non-blank line, and the first line of each key.
void scan_text(std::string_view content, const LeadBytes& lead, const SectionIndex& index, Plan& p) {
  split_lines(content, p.lines, lead);
  p.replaced_at.assign(p.lines.size(), none);
  std::string lowered;
  long current = none;
  for (std::size_t i = 0; i < p.lines.size(); ++i) {
    const Line& l = p.lines[i];
    const Classified c = classify(content.substr(l.begin, l.content_end - l.begin), lead);
    if (c.kind == Kind::blank) continue;
    if (c.kind == Kind::header) {
      current = none;
      lower_into(c.name, lowered, lead);
      const auto it = index.find(lowered);
      if (it != index.end() && p.sections[it->second].header == none) {
        current = static_cast<long>(it->second);
        p.sections[it->second].header = p.sections[it->second].last = static_cast<long>(i);
      }
      continue;
    }
    if (current == none) continue;
    const std::size_t section = static_cast<std::size_t>(current);
    p.sections[section].last = static_cast<long>(i);
    if (c.kind != Kind::entry) continue;
    for (std::size_t k = 0; k < p.keys.size(); ++k) {
      long& at = p.key_line_of(section, k);
      if (at == none && equals_ignoring_case(c.name, p.keys[k], lead)) at = static_cast<long>(i);
    }
  }
}

// The updates, in order: a key in the text is replaced, a missing one
// added. A key keeps its current value as the updates change it, so that
// a later update of the same key sees an earlier one. Whether anything
// changes.
bool plan_updates(const Text& t, std::span<const KeyUpdate> updates, Plan& p) {
  for (std::size_t u = 0; u < updates.size(); ++u) {
    const std::size_t s = p.update_section[u];
    const std::size_t k = p.update_key[u];
    const std::string_view value = updates[u].value;
    if (const long at = p.key_line_of(s, k); at != none) {
      const std::size_t line = static_cast<std::size_t>(at);
      if (const long r = p.replaced_at[line]; r != none) {
        p.replaced[static_cast<std::size_t>(r)].value = value;
        continue;
      }
      const Line& l = p.lines[line];
      const Classified c = classify(t.body.substr(l.begin, l.content_end - l.begin), t.lead);
      if (c.value && *c.value == value) continue;
      p.replaced_at[line] = static_cast<long>(p.replaced.size());
      p.replaced.push_back(Replaced{line, c.name, c.value, value});
      continue;
    }
    std::vector<Added>& added = p.sections[s].added;
    if (long& a = p.added_at_of(s, k); a == none) {
      a = static_cast<long>(added.size());
      added.push_back(Added{updates[u].key, value});
    } else {
      added[static_cast<std::size_t>(a)].value = value;
    }
  }

  // A header right after a byte-order mark (one already there, or a new
  // section of an empty text) is read by a reader that skips the mark
  // (Wine's), not by one that takes it for text of the first line
  // (Windows', as documented): a line end between them makes both read the
  // same sections, and is written with every change, and as one.
  const bool adds_section = std::any_of(p.sections.begin(), p.sections.end(),
                                        [](const PlannedSection& s) { return s.header == none; });
  p.break_mark = !t.mark.empty() && (p.lines.empty() ? adds_section : header_at(t.body, p.lines[0], t.lead));
  // What counts is the end: a key whose later updates brought it back to
  // the value it has in the text keeps its line as it is.
  bool changed = p.break_mark;
  for (const PlannedSection& s : p.sections) changed = changed || !s.added.empty();
  for (const Replaced& r : p.replaced) {
    if (r.before && *r.before == r.value) p.replaced_at[r.line] = none;
    else changed = true;
  }
  return changed;
}

// Writes the text with the plan applied: every line copied but those
// replaced, the keys added to an existing section after its last non-blank
// line, the new sections at the end.
void render(const Text& t, const Plan& p, std::size_t updates, std::string& out) {
  const std::string_view content = t.body;
  // Keys added to existing sections go after the section's last non-blank
  // line.
  std::vector<const PlannedSection*> insert_after(p.lines.size(), nullptr);
  for (const PlannedSection& s : p.sections)
    if (s.header != none && !s.added.empty()) insert_after[static_cast<std::size_t>(s.last)] = &s;

  const std::string_view eol = line_end_of(content, p.lines);
  // Whether the output ends inside a line (the text's last line, copied
  // without a line end), and that line.
  bool open_line = false;
  std::string_view last_copied;
  auto put_entry = [&](std::string_view key, std::string_view value) {
    out.append(key);
    out += '=';
    out.append(value);
    out.append(eol);
    open_line = false;
  };

  out.clear();
  out.reserve(t.mark.size() + content.size() + 64 * updates);
  out.append(t.mark);
  if (p.break_mark) out.append(eol);
  for (std::size_t i = 0; i < p.lines.size(); ++i) {
    const Line& l = p.lines[i];
    if (const long r = p.replaced_at[i]; r != none) {
      put_entry(p.replaced[static_cast<std::size_t>(r)].key, p.replaced[static_cast<std::size_t>(r)].value);
    } else {
      out.append(content.substr(l.begin, l.end - l.begin));
      open_line = l.end == l.content_end;
      last_copied = content.substr(l.begin, l.content_end - l.begin);
    }
    const PlannedSection* s = insert_after[i];
    if (!s) continue;
    if (open_line) out.append(break_after(last_copied, eol, t.lead));
    for (const Added& a : s->added) put_entry(a.key, a.value);
  }
  bool first_new = true;
  for (const PlannedSection& s : p.sections) {
    if (s.header != none) continue;
    if (first_new && open_line) out.append(break_after(last_copied, eol, t.lead));
    first_new = false;
    out += '[';
    out.append(s.name);
    out += ']';
    out.append(eol);
    for (const Added& a : s.added) put_entry(a.key, a.value);
  }
}

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b, const LeadBytes& lead) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size();) {
    if (char_length(a, i, lead) == 2) {
      // A lead byte in one: the same two bytes in the other.
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
      i += 2;
    } else {
      if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
      ++i;
    }
  }
  return true;
}

std::optional<std::string_view> header_name(std::string_view line, const LeadBytes& lead) {
  const Classified c = classify(line, lead);
  if (c.kind != Kind::header) return std::nullopt;
  return c.name;
}

bool starts_with_utf8_mark(std::string_view content) { return content.substr(0, utf8_mark.size()) == utf8_mark; }

std::string_view line_end_of(std::string_view text, const LeadBytes& text_lead) {
  const Text t = text_of(text, text_lead);
  std::vector<Line> lines;
  split_lines(t.body, lines, t.lead);
  return line_end_of(t.body, lines);
}


bool edit_profile(std::string_view text, std::span<const KeyUpdate> updates, std::string& out,
                  const LeadBytes& text_lead) {
  const Text t = text_of(text, text_lead);
  Plan p;
  SectionIndex index;
  scan_updates(updates, t.lead, p, index);
  scan_text(t.body, t.lead, index, p);
  if (!plan_updates(t, updates, p)) return false;
  render(t, p, updates.size(), out);
  return true;
}

std::vector<ProfileEntry> read_profile(std::string_view text, const LeadBytes& text_lead) {
  const Text t = text_of(text, text_lead);
  const std::string_view content = t.body;
  const LeadBytes& lead = t.lead;
  std::vector<ProfileEntry> entries;
  std::vector<Line> lines;
  split_lines(content, lines, lead);
  std::set<std::string, std::less<>> seen_sections;
  std::set<std::string, std::less<>> seen_keys;  // within the current section
  std::string lowered;
  bool in_section = false;
  std::string_view section;
  for (const Line& l : lines) {
    Classified c = classify(content.substr(l.begin, l.content_end - l.begin), lead);
    if (c.kind == Kind::header) {
      lower_into(c.name, lowered, lead);
      in_section = seen_sections.insert(lowered).second;
      section = c.name;
      seen_keys.clear();
      continue;
    }
    if (!in_section || c.kind != Kind::entry) continue;
    lower_into(c.name, lowered, lead);
    if (seen_keys.insert(lowered).second) entries.push_back(ProfileEntry{section, c.name, c.value});
  }
  return entries;
}

ProfileValues::ProfileValues(std::string_view content, const LeadBytes& text_lead)
    : entries_(read_profile(content, text_lead)), lead_(&text_of(content, text_lead).lead) {
  std::string folded;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    lower_into(entries_[i].section, folded, *lead_);
    by_section_[folded].push_back(i);
  }
}

std::optional<std::string_view> ProfileValues::find(std::string_view section, std::string_view key) const {
  std::string folded;
  lower_into(trim(section, *lead_), folded, *lead_);
  const auto it = by_section_.find(folded);
  if (it == by_section_.end()) return std::nullopt;
  const std::string_view want_key = trim(key, *lead_);
  for (const std::size_t i : it->second)
    if (equals_ignoring_case(entries_[i].key, want_key, *lead_)) return entries_[i].value;
  return std::nullopt;
}

std::optional<std::string_view> read_profile_value(std::string_view content, std::string_view section,
                                                   std::string_view key, const LeadBytes& text_lead) {
  return ProfileValues(content, text_lead).find(section, key);
}

bool remove_sections(std::string_view text, std::string_view key, std::string_view prefix, std::string& out,
                     std::vector<std::string_view>& removed, const LeadBytes& text_lead) {
  const Text t = text_of(text, text_lead);
  const std::string_view content = t.body;
  const LeadBytes& lead = t.lead;
  removed.clear();
  std::vector<Line> lines;
  split_lines(content, lines, lead);
  // Each section's lines run from its header to the next header; the
  // first line of `key` in it decides.
  std::vector<bool> drop(lines.size(), false);
  std::size_t i = 0;
  bool any = false;
  while (i < lines.size()) {
    const Line& l = lines[i];
    Classified c = classify(content.substr(l.begin, l.content_end - l.begin), lead);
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
      Classified e = classify(content.substr(m.begin, m.content_end - m.begin), lead);
      if (e.kind == Kind::header) break;
      if (decided || e.kind != Kind::entry || !equals_ignoring_case(e.name, key, lead)) continue;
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
  out.reserve(text.size());
  out.append(t.mark);
  // The first line left after a mark: a header gets a line end before it,
  // as edit_profile writes it, so that both kinds of reader see it.
  std::size_t first = 0;
  while (first < lines.size() && drop[first]) ++first;
  if (!t.mark.empty() && first < lines.size() && header_at(content, lines[first], lead))
    out.append(line_end_of(content, lines));
  for (std::size_t k = 0; k < lines.size(); ++k)
    if (!drop[k]) out.append(content.substr(lines[k].begin, lines[k].end - lines[k].begin));
  return true;
}

bool holds_only_header(std::string_view text, std::string_view header_key, std::string_view header_value,
                       const LeadBytes& text_lead) {
  const Text t = text_of(text, text_lead);
  const std::string_view content = t.body;
  const LeadBytes& lead = t.lead;
  std::vector<Line> lines;
  split_lines(content, lines, lead);
  for (const Line& l : lines) {
    Classified c = classify(content.substr(l.begin, l.content_end - l.begin), lead);
    if (c.kind == Kind::blank) continue;
    if (c.kind != Kind::entry || !c.value || !equals_ignoring_case(c.name, header_key, lead) ||
        !equals_ignoring_case(*c.value, header_value, lead))
      return false;
  }
  return true;
}

}  // namespace corvane
