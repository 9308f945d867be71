// Fuzz target for the binding-file editor. The input is a binding file, any
// bytes at all; the updates are derived from it (sections and keys that it
// holds, spelled differently, and new ones; values cut from it), always
// within what KeyUpdate allows. After edit_profile:
// - the editor's reader finds every updated key with its last value;
// - every key that the reader saw before and no update names keeps its value;
// - every line of the input stays, byte for byte and in order, except the
//   lines of keys whose value the updates changed, which become "key=value"
//   CR LF; every line added is a key=value line or a section header of an
//   update (the last line may gain the line end it lacked);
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

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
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

// KeyUpdate's contract: no CR or LF anywhere; a key non-empty, trimmed,
// without "=", starting with neither "[" nor ";"; a value trimmed.
std::string as_section(std::string s) { return without(std::move(s), "\r\n"); }
std::string as_value(std::string s) { return std::string(trim(without(std::move(s), "\r\n"))); }
std::string as_key(std::string s) {
  std::string k(trim(without(std::move(s), "\r\n=")));
  while (!k.empty() && (k.front() == '[' || k.front() == ';')) k = std::string(trim(std::string_view(k).substr(1)));
  return k.empty() ? "k" : k;
}

// The same name as the reader sees it, spelled otherwise.
std::string respell(std::string_view name, Picker& pick) {
  std::string s(name);
  switch (pick.below(4)) {
    case 0: break;
    case 1:
      for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      break;
    case 2: s = " " + s + "\t"; break;
    case 3: s = lowered(s); break;
  }
  return s;
}

struct Line {
  std::size_t begin, end;  // the line end included
  bool has_end;
};

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t b = i;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
    bool has_end = i < text.size();
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
    lines.push_back({b, i, has_end});
  }
  return lines;
}

void check_edit(std::string_view input) {
  Picker pick(input);
  const std::vector<ProfileEntry> before = read_profile(input);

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
  const bool changed = edit_profile(input, updates, out);
  if (!changed) {
    if (out != untouched_out) violated("no change reported, but the output was written", input);
    for (const auto& [what, u] : last)
      if (read_profile_value(input, sections[u], keys[u]) != std::optional<std::string_view>(values[u]))
        violated("no change reported, but a key lacks its value", input, sections[u] + " / " + keys[u]);
    return;
  }

  // The new values are read back.
  for (const auto& [what, u] : last)
    if (read_profile_value(out, sections[u], keys[u]) != std::optional<std::string_view>(values[u]))
      violated("an updated key does not read back its value", input, sections[u] + " / " + keys[u] + " = " + values[u]);

  // Every other key keeps its value. (What read_profile_value would find for
  // each, from one reading: the first section of a name, the first key.)
  std::map<std::pair<std::string, std::string>, std::optional<std::string_view>> after;
  for (const ProfileEntry& e : read_profile(out)) after.try_emplace({lowered(e.section), lowered(e.key)}, e.value);
  for (const ProfileEntry& e : before) {
    if (touched(e.section, e.key)) continue;
    auto it = after.find({lowered(e.section), lowered(e.key)});
    if (it == after.end() || it->second != e.value)
      violated("a key that no update names lost its value", input, std::string(e.section) + " / " + std::string(e.key));
  }

  // Every line stays but those of updated keys whose value the updates
  // changed: such a line gives way to "key=value" CR LF, the key spelled as
  // in the input. The reader located those keys in the input.
  const std::vector<Line> in_lines = split_lines(input);
  std::vector<std::optional<std::string>> replacement(in_lines.size());
  for (const ProfileEntry& e : before) {
    auto it = last.find({lowered(e.section), lowered(e.key)});
    if (it == last.end()) continue;
    if (e.value && *e.value == values[it->second]) continue;
    const std::size_t at = static_cast<std::size_t>(e.key.data() - input.data());
    const auto line = std::upper_bound(in_lines.begin(), in_lines.end(), at,
                                       [](std::size_t a, const Line& l) { return a < l.begin; }) - 1;
    replacement[static_cast<std::size_t>(line - in_lines.begin())] = std::string(e.key) + "=" + values[it->second] + "\r\n";
  }
  // Lines added between them: a key=value line or a section header of an
  // update.
  auto added_line = [&](std::string_view line) {
    for (const KeyUpdate& u : updates) {
      if (line == "[" + std::string(u.section) + "]\r\n") return true;
      const std::size_t eq = line.find('=');
      if (eq == std::string_view::npos || !line.ends_with("\r\n")) continue;
      const std::size_t w = last[{lowered(trim(u.section)), lowered(u.key)}];
      if (equals_ignoring_case(line.substr(0, eq), u.key) && line.substr(eq + 1, line.size() - eq - 3) == values[w])
        return true;
    }
    return false;
  };
  const std::vector<Line> out_lines = split_lines(out);
  auto out_line = [&](std::size_t j) {
    return std::string_view(out).substr(out_lines[j].begin, out_lines[j].end - out_lines[j].begin);
  };
  std::size_t j = 0;
  for (std::size_t i = 0; i < in_lines.size(); ++i) {
    const std::string original(input.substr(in_lines[i].begin, in_lines[i].end - in_lines[i].begin));
    const std::string& want = replacement[i] ? *replacement[i] : original;
    // The last line may gain the line end it lacked, when text follows.
    const bool may_gain_end = !replacement[i] && i + 1 == in_lines.size() && !in_lines[i].has_end;
    for (;; ++j) {
      if (j == out_lines.size()) violated("a line of the input is missing or out of place", input, want);
      if (out_line(j) == want || (may_gain_end && out_line(j) == original + "\r\n")) break;
      if (!added_line(out_line(j))) violated("a line of the input is missing or changed", input, want);
    }
    ++j;
  }
  for (; j < out_lines.size(); ++j)
    if (!added_line(out_line(j))) violated("a line was added that no update asked for", input, out_line(j));

  // Once applied, the updates find nothing left to do.
  std::string again;
  if (edit_profile(out, updates, again)) violated("the same updates changed the result once more", input, out);
}

}  // namespace
}  // namespace corvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvane::fuzz::check_edit(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
