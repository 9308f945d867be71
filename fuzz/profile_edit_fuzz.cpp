// Fuzz target for the binding-file editor. The input is a binding file, any
// bytes at all, read in a code page drawn from it (single-byte, 932 or
// 936, whose second bytes may be letters, "]" or CR); the updates are derived from it (sections and keys that it
// holds, spelled differently, and new ones; values cut from it), always
// within what KeyUpdate allows. After edit_profile:
// - the editor's reader finds every updated key with its last value;
// - every key that the reader saw before and no update names keeps its value;
// - every line of the input stays, byte for byte and in order, except the
//   lines of keys whose value the updates changed, which become "key=value"
//   and the file's line end (LF when all its line ends are LF, else CR LF);
//   every line added is a key=value line or a section header of an
//   update (the last line may gain the line end it lacked);
// - after a UTF-8 byte-order mark (kept, and the text read in UTF-8) a
//   line end may be added right after the mark;
// - the same updates once more change nothing;
// - when the editor reports no change, every key already had its value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/profile_edit.hpp"
#include "check.hpp"

namespace corvane::fuzz {
namespace {

constexpr bool is_blank(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' || c == '\x1a';
}

// The code page of one input; set before anything else looks at it.
platform::LeadBytes lead;

// Where each character of `s` begins: true at a character's first byte.
std::vector<bool> starts(std::string_view s) {
  std::vector<bool> at(s.size(), false);
  for (std::size_t i = 0; i < s.size(); i += (lead[s[i]] && i + 1 < s.size()) ? 2 : 1) at[i] = true;
  return at;
}

// Whether the byte at i is a character of its own (no lead byte with a
// second byte, and no second byte).
bool single(std::string_view s, const std::vector<bool>& at, std::size_t i) {
  return at[i] && !(lead[s[i]] && i + 1 < s.size());
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  const std::vector<bool> at = starts(s);
  std::size_t end = s.size();
  while (end > 0 && at[end - 1] && single(s, at, end - 1) && is_blank(s[end - 1])) --end;
  return s.substr(0, end);
}

std::string lowered(std::string_view s) {
  std::string out(s);
  const std::vector<bool> at = starts(s);
  for (std::size_t i = 0; i < out.size(); ++i)
    if (single(s, at, i) && out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] + 32);
  return out;
}

// `s` without a lead byte at its end, which would take the next byte
// written after it for its second.
std::string whole(std::string s) {
  const std::vector<bool> at = starts(s);
  if (!s.empty() && at.back() && lead[s.back()]) s.pop_back();
  return s;
}

// Choices drawn from a generator seeded with the input's hash, so that each
// input always gets the same updates.
class Picker {
 public:
  explicit Picker(std::string_view bytes) {
    state_ = 1469598103934665603ull;
    for (unsigned char c : bytes) state_ = (state_ ^ c) * 1099511628211ull;
  }
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

// A piece of the input, up to 24 bytes.
std::string slice(std::string_view bytes, Picker& pick) {
  if (bytes.empty()) return {};
  std::size_t at = pick.below(bytes.size());
  return std::string(bytes.substr(at, 1 + pick.below(24)));
}

std::string without(std::string s, std::string_view drop) {
  std::string out;
  for (char c : s)
    if (drop.find(c) == std::string_view::npos) out += c;
  return out;
}

// KeyUpdate's contract: no CR, LF or NUL anywhere; a key non-empty, trimmed,
// without "=", starting with neither "[" nor ";"; a value trimmed.
// And each of them whole characters of the code page.
constexpr std::string_view line_breaks_and_nul("\r\n\0", 3);
constexpr std::string_view breaks_nul_and_equals("\r\n\0=", 4);
std::string as_section(std::string s) { return whole(without(std::move(s), line_breaks_and_nul)); }
std::string as_value(std::string s) { return std::string(trim(whole(without(std::move(s), line_breaks_and_nul)))); }
std::string as_key(std::string s) {
  std::string k(trim(whole(without(std::move(s), breaks_nul_and_equals))));
  while (!k.empty() && (k.front() == '[' || k.front() == ';')) k = std::string(trim(std::string_view(k).substr(1)));
  return k.empty() ? "k" : k;
}

// The same name as the reader sees it, spelled otherwise.
std::string respell(std::string_view name, Picker& pick) {
  std::string s(name);
  switch (pick.below(4)) {
    case 0: break;
    case 1: {
      const std::vector<bool> at = starts(name);
      for (std::size_t i = 0; i < s.size(); ++i) {
        char& c = s[i];
        if (!single(name, at, i)) continue;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      }
      break;
    }
    case 2: s = " " + s + "\t"; break;
    case 3: s = lowered(s); break;
  }
  return s;
}

struct Line {
  std::size_t begin, content_end, end;  // the line end between content_end and end
  bool has_end;
};

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t b = i;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') i += (lead[text[i]] && i + 1 < text.size()) ? 2 : 1;
    bool has_end = i < text.size();
    const std::size_t content_end = i;
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
    lines.push_back({b, content_end, i, has_end});
  }
  return lines;
}

// The file's own line end when all of them are LF, else CR LF.
std::string line_end(std::string_view text, const std::vector<Line>& lines) {
  bool lf = false;
  for (const Line& l : lines) {
    if (!l.has_end) continue;
    if (l.end - l.content_end != 1 || text[l.content_end] != '\n') return "\r\n";
    lf = true;
  }
  return lf ? "\n" : "\r\n";
}

void check_edit(std::string_view whole_input) {
  Picker pick(whole_input);
  switch (pick.below(3)) {
    case 0: lead = platform::LeadBytes(); break;
    case 1: lead = platform::LeadBytes().range(0x81, 0x9f).range(0xe0, 0xfc); break;
    default: lead = platform::LeadBytes().range(0x81, 0xfe); break;
  }
  // After a byte-order mark the text is UTF-8, whatever the code page.
  const bool marked = starts_with_utf8_mark(whole_input);
  if (marked) lead = platform::LeadBytes();
  // A text that ends in a lead byte cannot be added to without the reader
  // taking the next byte for that character's second: its last value
  // changes whatever is written. Such a text is tried without that byte.
  const std::string kept = whole(std::string(whole_input));
  const std::string_view input = kept;
  const std::vector<ProfileEntry> before = read_profile(input, lead);

  // The updates, and the strings they view.
  std::vector<std::string> sections, keys, values;
  const std::size_t n = 1 + pick.below(6);
  sections.reserve(n);
  keys.reserve(n);
  values.reserve(n);
  for (std::size_t u = 0; u < n; ++u) {
    const ProfileEntry* seen = before.empty() ? nullptr : &before[pick.below(before.size())];
    switch (pick.below(5)) {
      case 0:
      case 1: sections.push_back(seen ? respell(seen->section, pick) : "App.sln"); break;
      case 2: sections.push_back(u > 0 ? sections[pick.below(u)] : "New.vcproj"); break;
      case 3: sections.push_back(as_section(slice(input, pick))); break;
      default: sections.push_back(pick.below(2) ? "App.sln" : "Lib.vcproj"); break;
    }
    switch (pick.below(5)) {
      case 0: keys.push_back("SCC_Aux_Path"); break;
      case 1: keys.push_back("SCC_Project_Name"); break;
      case 2: keys.push_back(seen ? respell(as_key(std::string(seen->key)), pick) : "scc_aux_path"); break;
      case 3: keys.push_back(as_key(slice(input, pick))); break;
      default: keys.push_back(u > 0 ? keys[pick.below(u)] : "SCC_Aux_Path"); break;
    }
    // respell() may have put blanks around a key: take them off again.
    keys.back() = std::string(trim(keys.back()));
    switch (pick.below(4)) {
      case 0: values.push_back("\"Q9SCC#1666##ann##ws\""); break;
      case 1: values.push_back("Tandrell Project"); break;
      case 2: values.push_back(""); break;
      default: values.push_back(as_value(slice(input, pick))); break;
    }
  }
  std::vector<KeyUpdate> updates;
  for (std::size_t u = 0; u < n; ++u) updates.push_back({sections[u], keys[u], values[u]});
  if (std::getenv("CORVANE_FUZZ_SHOW_UPDATES")) {  // for looking into a failure
    for (const KeyUpdate& u : updates) {
      std::fputs("update: ", stderr);
      for (std::string_view part : {u.section, u.key, u.value}) {
        print_escaped(part);
        std::fputc(' ', stderr);
      }
      std::fputc('\n', stderr);
    }
  }

  // The value that each (section, key) must end with: the last update's.
  std::map<std::pair<std::string, std::string>, std::size_t> last;
  for (std::size_t u = 0; u < n; ++u) last[{lowered(trim(sections[u])), lowered(keys[u])}] = u;
  auto touched = [&](std::string_view section, std::string_view key) {
    return last.count({lowered(section), lowered(key)}) != 0;
  };

  const std::string untouched_out = "\x01untouched";
  std::string out = untouched_out;
  const bool changed = edit_profile(input, updates, out, lead);
  if (!changed) {
    if (out != untouched_out) violated("no change reported, but the output was written", input);
    for (const auto& [what, u] : last)
      if (read_profile_value(input, sections[u], keys[u], lead) != std::optional<std::string_view>(values[u]))
        violated("no change reported, but a key lacks its value", input, sections[u] + " / " + keys[u]);
    return;
  }

  // The new values are read back.
  for (const auto& [what, u] : last)
    if (read_profile_value(out, sections[u], keys[u], lead) != std::optional<std::string_view>(values[u]))
      violated("an updated key does not read back its value", input, sections[u] + " / " + keys[u] + " = " + values[u]);

  // Every other key keeps its value. (What read_profile_value would find for
  // each, from one reading: the first section of a name, the first key.)
  std::map<std::pair<std::string, std::string>, std::optional<std::string_view>> after;
  for (const ProfileEntry& e : read_profile(out, lead)) after.try_emplace({lowered(e.section), lowered(e.key)}, e.value);
  for (const ProfileEntry& e : before) {
    if (touched(e.section, e.key)) continue;
    auto it = after.find({lowered(e.section), lowered(e.key)});
    if (it == after.end() || it->second != e.value)
      violated("a key that no update names lost its value", input, std::string(e.section) + " / " + std::string(e.key));
  }

  // Every line stays but those of updated keys whose value the updates
  // changed: such a line gives way to "key=value" CR LF, the key spelled as
  // in the input. The reader located those keys in the input.
  if (marked && std::string_view(out).substr(0, utf8_mark.size()) != utf8_mark)
    violated("the byte-order mark was not kept", input, out);
  const std::string_view body = input.substr(marked ? utf8_mark.size() : 0);
  const std::string_view out_body = std::string_view(out).substr(marked ? utf8_mark.size() : 0);
  const std::vector<Line> in_lines = split_lines(body);
  const std::string eol = line_end(body, in_lines);
  std::vector<std::optional<std::string>> replacement(in_lines.size());
  for (const ProfileEntry& e : before) {
    auto it = last.find({lowered(e.section), lowered(e.key)});
    if (it == last.end()) continue;
    if (e.value && *e.value == values[it->second]) continue;
    const std::size_t at = static_cast<std::size_t>(e.key.data() - body.data());
    const auto line = std::upper_bound(in_lines.begin(), in_lines.end(), at,
                                       [](std::size_t a, const Line& l) { return a < l.begin; }) - 1;
    replacement[static_cast<std::size_t>(line - in_lines.begin())] = std::string(e.key) + "=" + values[it->second] + eol;
  }
  // Lines added between them: a key=value line or a section header of an
  // update.
  auto added_line = [&](std::string_view line) {
    for (const KeyUpdate& u : updates) {
      if (line == "[" + std::string(u.section) + "]" + eol) return true;
      const std::size_t eq = line.find('=');
      if (eq == std::string_view::npos || !line.ends_with(eol)) continue;
      const std::size_t w = last[{lowered(trim(u.section)), lowered(u.key)}];
      if (equals_ignoring_case(line.substr(0, eq), u.key, lead) && line.substr(eq + 1, line.size() - eq - 1 - eol.size()) == values[w])
        return true;
    }
    return false;
  };
  const std::vector<Line> out_lines = split_lines(out_body);
  auto out_line = [&](std::size_t j) {
    return out_body.substr(out_lines[j].begin, out_lines[j].end - out_lines[j].begin);
  };
  std::size_t j = 0;
  // The line end that may follow the mark.
  if (marked && !out_lines.empty() && out_line(0) == eol && (in_lines.empty() || out_line(0) != body.substr(0, eol.size())))
    j = 1;
  for (std::size_t i = 0; i < in_lines.size(); ++i) {
    const std::string original(body.substr(in_lines[i].begin, in_lines[i].end - in_lines[i].begin));
    const std::string& want = replacement[i] ? *replacement[i] : original;
    // The last line may gain the line end it lacked, when text follows.
    const bool may_gain_end = !replacement[i] && i + 1 == in_lines.size() && !in_lines[i].has_end;
    for (;; ++j) {
      if (j == out_lines.size()) violated("a line of the input is missing or out of place", input, want);
      if (out_line(j) == want || (may_gain_end && out_line(j) == original + eol)) break;
      if (!added_line(out_line(j))) violated("a line of the input is missing or changed", input, want);
    }
    ++j;
  }
  for (; j < out_lines.size(); ++j)
    if (!added_line(out_line(j))) violated("a line was added that no update asked for", input, out_line(j));

  // Once applied, the updates find nothing left to do.
  std::string again;
  if (edit_profile(out, updates, again, lead)) violated("the same updates changed the result once more", input, out);
}

}  // namespace
}  // namespace corvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvane::fuzz::check_edit(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
