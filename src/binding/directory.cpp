#include "binding/directory.hpp"
#include "binding/name_order.hpp"
#include "platform/ascii.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <new>

#include "binding/would_write.hpp"
#include "platform/text.hpp"

namespace corvane {

namespace {

// A project file whose name the ANSI code page cannot spell: no section
// could name it (a directory so named is walked).
constexpr std::string_view not_in_code_page_reason = "name cannot be represented in the ANSI code page";
constexpr std::string_view utf16_reason = "UTF-16 text is not supported; the file is left as it is";
// The state of a file checked in and not opened for edit: what to do is
// the user's to choose.
constexpr std::string_view read_only_reason =
    "read-only: open it for edit in Tandrell, or make it writable (clear its read-only attribute), then run "
    "corvane again";

// Whether `name` ends in `tail` (lower case), ASCII letters folded.
bool ends_with_folded(std::string_view name, std::string_view tail) {
  if (name.size() < tail.size()) return false;
  name.remove_prefix(name.size() - tail.size());
  for (std::size_t k = 0; k < tail.size(); ++k)
    if (platform::ascii_lower(name[k]) != tail[k]) return false;
  return true;
}

// The index in newer_project_types of the extension of `name`, or -1.
int newer_project_type(std::string_view name) {
  // Every type ends in "proj" but vcxitems and slnx: the ending turns
  // nearly every other name away before its extension is looked for.
  const char last = name.empty() ? '\0' : platform::ascii_lower(name.back());
  if (last == 'j' ? !ends_with_folded(name, "proj")
                  : last == 's' ? !ends_with_folded(name, ".vcxitems") : last != 'x' || !ends_with_folded(name, ".slnx"))
    return -1;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return -1;
  const std::string_view ext = name.substr(dot + 1);
  for (std::size_t i = 0; i < newer_project_types.size(); ++i)
    if (newer_project_types[i].size() == ext.size() && ends_with_folded(ext, newer_project_types[i]))
      return static_cast<int>(i);
  return -1;
}

// An SCC_Aux_Path value as the reader sees it, quotes kept, without them.
std::string_view unquoted(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

// Whether an SCC_Aux_Path value (as the reader sees it, quotes kept) is
// another provider's: not empty, and not this provider's.
bool is_other_providers(std::string_view value) {
  value = unquoted(value);
  return !value.empty() && !value.starts_with(platform::aux_path_prefix);
}

bool holds_control_character(std::string_view name) {
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Why the new content `bytes` of a binding file is not written, or empty:
// what would pass the read limit (no later run could read it back, so the
// tree could be neither current nor unbound), then a file that is
// read-only (`existing`; null for a new file, and in a check, which
// reports the file instead).
std::string write_refusal(std::string_view bytes, const platform::FileInfo* existing) {
  if (bytes.size() > platform::max_file_size)
    return "would grow " + std::string(platform::past_max_file_size) + "; left as it is";
  if (existing && existing->read_only) return std::string(read_only_reason);
  return {};
}

bool starts_utf16(std::string_view content) {
  return content.size() >= 2 && ((content[0] == '\xff' && content[1] == '\xfe') ||
                                 (content[0] == '\xfe' && content[1] == '\xff'));
}

}  // namespace

bool is_binding_file_name(std::string_view name) {
  using platform::binding_file_name;
  return platform::names_ignore_case ? equals_ignoring_case(name, binding_file_name) : name == binding_file_name;
}

void DirectoryBinder::report(BindEvents& events, std::string_view path, const Status& s) {
  if (s.code == Errc::interrupted) return;  // nor anything it left
  if (s.failed()) events.tell(Event::failure(path, s.code == Errc::read_only ? read_only_reason : std::string_view(s.reason)));
  if (!s.leftover.empty()) events.tell(Event::failure(s.leftover, "cannot remove temporary file: " + s.leftover_reason));
}

std::uint32_t DirectoryBinder::keep(std::string_view name, bool unrepresentable) {
  kept_.add(name, KeptName{0, 0, unrepresentable});
  return static_cast<std::uint32_t>(kept_.size() - 1);
}

void DirectoryBinder::begin() {
  kept_.clear();
  matched_.clear();
  temp_kept_.clear();
  binding_name_.clear();
  newer_kept_.clear();
}

void DirectoryBinder::add(const platform::Listing& piece) {
  for (const platform::DirEntry& e : piece.entries) {
    std::string_view name = piece.name(e);
    if (!e.unrepresentable && is_binding_file_name(name)) {
      // The exact spelling wins where a file system holds several.
      if (binding_name_.empty() || name == platform::binding_file_name) binding_name_.assign(name);
      continue;
    }
    if (!e.unrepresentable && e.kind == platform::EntryKind::file &&
        (platform::is_temp_file_name(name) || platform::is_unlocked_temp_file_name(name))) {
      platform::reserve_one_more(temp_kept_);
      temp_kept_.push_back(keep(name, false));
      continue;
    }
    int p = settings_.patterns.match(name);
    if (p < 0) {
      if (e.kind != platform::EntryKind::file) continue;
      if (!settings_.unbound) continue;
      if (const int t = newer_project_type(name); t >= 0) {
        platform::reserve_one_more(newer_kept_);
        newer_kept_.push_back((static_cast<std::uint64_t>(t) << 32) | keep(name, e.unrepresentable));
      }
      continue;
    }
    platform::reserve_one_more(matched_);
    matched_.push_back((static_cast<std::uint64_t>(p) << 32) | keep(name, e.unrepresentable));
  }
}

void DirectoryBinder::finish(const platform::Directory& dir, std::size_t display_root_len, BindEvents& events) {
  display_root_len_ = display_root_len;
  temp_files_.clear();
  for (std::uint32_t k : temp_kept_) temp_files_.push_back(kept_.name(kept_.entries[k]));

  // The part of the directory's path below the root of its tree.
  std::string_view path = dir.path();
  std::size_t n = std::min(display_root_len_, path.size());
  // A root that ends in the separator ("/") keeps it: it begins the rest.
  if (n > 0 && path[n - 1] == platform::path_separator) --n;
  const std::string_view shown_dir = path.substr(n);

  if (settings_.unbind) {
    if (!binding_name_.empty()) unbind_binding_file(dir, shown_dir, events);
    return;
  }
  content_known_ = false;
  bind_matched(dir, shown_dir, events);
  if (!newer_kept_.empty()) count_unbound(dir);
}

void DirectoryBinder::count_unbound(const platform::Directory& dir) {
  // A file of a newer type counts unless the binding file holds this
  // provider's binding for it (from a run with -x): read here when the
  // bindings did not read it already.
  if (!binding_name_.empty() && !content_known_) {
    platform::FileInfo info;
    content_known_ = fs_.read_file(dir, binding_name_, content_, info).ok();
  }
  if (content_known_ && starts_utf16(content_)) content_known_ = false;
  const bool utf8 = content_known_ && starts_with_utf8_mark(content_);
  std::optional<ProfileValues> values;
  if (content_known_ && !newer_kept_.empty()) values.emplace(content_, platform::binding_file_lead_bytes());
  for (std::uint64_t m : newer_kept_) {
    const KeptName& e = kept_.entries[m & 0xffffffffu];
    const std::string_view name = kept_.name(e);
    bool bound = false;
    if (content_known_ && !e.unrepresentable && (utf8 || platform::binding_file_spelling(name, spelled_))) {
      const std::optional<std::string_view> value =
          values->find(utf8 ? name : std::string_view(spelled_), platform::aux_path_key);
      bound = value && unquoted(*value).starts_with(platform::aux_path_prefix);
    }
    if (!bound) settings_.unbound->by_type[m >> 32].fetch_add(1, std::memory_order_relaxed);
  }
}

void DirectoryBinder::bind_matched(const platform::Directory& dir, std::string_view shown_dir, BindEvents& events) {
  if (matched_.empty()) return;
  // Pattern index in the high half, the index in kept_ in the low: the
  // files pattern by pattern, each pattern's in the order of their names
  // (as NTFS lists them), whatever order the listing came in.
  std::sort(matched_.begin(), matched_.end(), [this](std::uint64_t x, std::uint64_t y) {
    if ((x >> 32) != (y >> 32)) return (x >> 32) < (y >> 32);
    return name_before(kept_.name(kept_.entries[x & 0xffffffffu]), kept_.name(kept_.entries[y & 0xffffffffu]));
  });
  names_.clear();
  for (std::uint64_t m : matched_) {
    const KeptName& e = kept_.entries[m & 0xffffffffu];
    std::string_view name = kept_.name(e);
    if (e.unrepresentable) {
      events.tell(Event::failure(platform::entry_path(dir, name), invalid_name_reason));
      continue;
    }
    // Names that cannot stand in a section header are reported, not bound.
    if (holds_control_character(name)) {
      events.tell(Event::failure(platform::entry_path(dir, name), "name holds a control character and cannot be bound"));
      continue;
    }
    names_.push_back(name);
  }
  if (!names_.empty()) update_binding_file(dir, shown_dir, events);
}

bool DirectoryBinder::spell_sections(const platform::Directory& dir, bool utf8, BindEvents& events) {
  // The section is named in the binding file's text: UTF-8 after a
  // byte-order mark, as the reader then reads it (the names are UTF-8
  // already), else the code page's spelling; a name that the code page
  // cannot spell could not be read back by Visual Studio.
  utf8_ = utf8;
  if (utf8) return !names_.empty();
  std::size_t kept = 0;
  for (std::string_view name : names_) {
    if (sections_.size() <= kept) sections_.emplace_back();
    if (!platform::binding_file_spelling(name, sections_[kept])) {
      events.tell(Event::failure(platform::entry_path(dir, name), not_in_code_page_reason));
      continue;
    }
    names_[kept++] = name;
  }
  names_.resize(kept);
  return kept > 0;
}

std::string_view DirectoryBinder::section_of(std::size_t i) const {
  return utf8_ ? std::string_view(names_[i]) : std::string_view(sections_[i]);
}

void DirectoryBinder::set_updates() {
  updates_.clear();
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const std::string_view section = section_of(i);
    // The value in the same text as the section's name.
    const std::string& aux = utf8_ && !settings_.aux_path_value_utf8.empty() ? settings_.aux_path_value_utf8
                                                                            : settings_.aux_path_value;
    updates_.push_back(KeyUpdate{section, platform::aux_path_key, aux});
    updates_.push_back(KeyUpdate{section, platform::project_name_key, platform::project_name});
  }
}

void DirectoryBinder::remove_stale_temp_files(const platform::Directory& dir, BindEvents& events) {
  // Whatever becomes of the binding file, what a killed run left beside it
  // goes: also when the bindings turn out current. Dry runs and checks
  // change nothing, this included. One that this user may not remove is
  // left without a word (skipped): it may be another user's.
  if (settings_.mode != Mode::write) return;
  for (std::string_view name : temp_files_) {
    Status s = fs_.remove_stale_temp_file(dir, name);
    if (s.failed()) events.tell(Event::failure(platform::entry_path(dir, name), "cannot remove stale temporary file: " + s.reason));
  }
}

void DirectoryBinder::update_binding_file(const platform::Directory& dir, std::string_view shown_dir,
                                          BindEvents& events) {
  remove_stale_temp_files(dir, events);
  const std::string_view file_name = binding_name_.empty() ? platform::binding_file_name : binding_name_;
  const std::string path = platform::entry_path(dir, file_name);
  shown_file_.assign(shown_dir);
  platform::append_component(shown_file_, file_name);

  platform::FileInfo info;
  bool exists = false;
  if (!binding_name_.empty()) {
    Status s = fs_.read_file(dir, file_name, content_, info);
    exists = s.ok();
    // Gone since it was listed: a new one is made, as if it had never been.
    if (!exists && s.code != Errc::not_found) {
      report(events, path, s);
      return;
    }
  }
  // What is on disk, whose permissions a write would meet; a dry run or a
  // check reads what an earlier tree would have left instead.
  const bool on_disk = exists;
  if (settings_.would_write) settings_.would_write->find(dir, exists, content_);
  content_known_ = exists;
  if (exists && starts_utf16(content_)) {
    events.tell(Event::failure(path, utf16_reason));
    return;
  }
  if (!spell_sections(dir, exists && starts_with_utf8_mark(content_), events)) return;
  const bool check = settings_.mode == Mode::check;
  if (!exists) content_.assign(platform::binding_file_header);
  set_updates();
  const bool changed = edit_profile(content_, updates_, edited_, platform::binding_file_lead_bytes());
  const std::string& bytes = changed ? edited_ : content_;
  // A check reports a missing file as missing, whatever it would hold.
  const platform::FileInfo* existing = exists && on_disk && !check ? &info : nullptr;
  std::string why = (exists && !changed) || (!exists && check) ? std::string() : write_refusal(bytes, existing);
  // A directory in which the user may make no file is told before its
  // file's line, in a dry run as the run would tell it.
  if (why.empty() && (!exists || changed) && !check) {
    const Status may = fs_.check_may_create(dir);
    if (may.failed()) why = may.reason;
  }
  if (check) {
    if (!why.empty()) {
      events.tell(Event::failure(path, why));
    } else if (!exists || changed) {
      // Reported, and seen by the trees after it as a run would leave it.
      if (settings_.would_write) settings_.would_write->put(dir, true, bytes);
      events.tell(exists ? Event::out_of_date(shown_file_) : Event::missing(shown_file_));
    }
    return;
  }
  // The file's own line comes first, as it does for a new one: a file that
  // is refused (read-only, too large, a directory the user may not write)
  // gets none, so that these lines name the files created and updated.
  if (why.empty()) {
    if (!exists) events.tell(Event::created(shown_file_));
    else if (changed) events.tell(Event::updated(shown_file_));
  }
  for (std::string_view name : names_) events.tell(Event::written(shown_dir, name));
  if (exists && !changed) {
    events.tell(Event::done(FileOutcome::current));
    return;
  }
  if (!why.empty()) {
    events.tell(Event::failure(path, why));
    return;
  }
  taken_over_.clear();
  if (exists) collect_takeovers();
  FileOutcome outcome = exists ? FileOutcome::updated : FileOutcome::created;
  if (settings_.mode == Mode::dry_run) {
    if (settings_.would_write) settings_.would_write->put(dir, true, bytes);
    tell_outcome(path, outcome, events);
    return;
  }
  // An existing file is read again, held, and what it holds then is
  // edited (bind_into_current); a new one is put in place unless another
  // run made one meanwhile, which is then edited the same way.
  Status s = exists ? fail(Errc::exists, {}) : fs_.replace_file(dir, file_name, bytes, nullptr);
  if (s.code == Errc::exists) s = bind_into_current(dir, file_name, exists, outcome);
  report(events, path, s);
  if (s.ok()) tell_outcome(path, outcome, events);
}

void DirectoryBinder::collect_takeovers() {
  const ProfileValues values(content_, platform::binding_file_lead_bytes());
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const std::optional<std::string_view> old = values.find(section_of(i), platform::aux_path_key);
    if (!old || !is_other_providers(*old)) continue;
    // Both values, as the reader reads them, so that the user can put them back.
    const std::optional<std::string_view> project = values.find(section_of(i), platform::project_name_key);
    taken_over_.push_back(TakenOver{names_[i], std::string(*old), std::string(project.value_or(""))});
  }
}

bool DirectoryBinder::respell(bool utf8) {
  if (utf8 == utf8_) return true;
  utf8_ = utf8;
  if (!utf8) {
    if (sections_.size() < names_.size()) sections_.resize(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i)
      if (!platform::binding_file_spelling(names_[i], sections_[i])) return false;
  }
  set_updates();
  return true;
}

Status DirectoryBinder::bind_into_current(const platform::Directory& dir, std::string_view file_name,
                                          bool edited, FileOutcome& outcome) {
  constexpr std::string_view respelled_reason = "changed by another program meanwhile; left as it is";
  Status s = fail(Errc::exists, {});
  platform::FileInfo info;
  platform::FileHold hold;
  for (int again = 0; s.code == Errc::exists && again < 4; ++again) {
    outcome = FileOutcome::updated;
    s = fs_.read_file(dir, file_name, held_, info, &hold);
    // Unchanged since the edit was made: it stands (the common case, and
    // the edit of a large file is worth not making twice).
    if (s.ok() && edited && held_ == content_) {
      if (const std::string why = write_refusal(edited_, &info); !why.empty()) return fail(Errc::other, why);
      return fs_.replace_file(dir, file_name, edited_, &info);
    }
    content_.swap(held_);
    if (s.code == Errc::not_found) {  // gone meanwhile: made anew, in the code page as every new file
      if (!respell(false)) return fail(Errc::other, std::string(respelled_reason));
      taken_over_.clear();
      content_.assign(platform::binding_file_header);
      edit_profile(content_, updates_, edited_, platform::binding_file_lead_bytes());
      s = fs_.replace_file(dir, file_name, edited_, nullptr);
      continue;
    }
    if (!s.ok()) return s;
    if (starts_utf16(content_)) return fail(Errc::other, std::string(utf16_reason));
    // What another program wrote may be UTF-8 after a mark, or no longer
    // be: the names are spelled as it is read.
    if (!respell(starts_with_utf8_mark(content_))) return fail(Errc::other, std::string(respelled_reason));
    taken_over_.clear();
    collect_takeovers();
    if (!edit_profile(content_, updates_, edited_, platform::binding_file_lead_bytes())) {
      outcome = FileOutcome::current;
      return {};
    }
    if (const std::string why = write_refusal(edited_, &info); !why.empty()) return fail(Errc::other, why);
    return fs_.replace_file(dir, file_name, edited_, &info);
  }
  return s;
}

void DirectoryBinder::tell_outcome(std::string_view path, FileOutcome outcome, BindEvents& events) {
  for (const TakenOver& t : taken_over_) events.tell(Event::taken_over(path, t.project, t.aux_path, t.project_name));
  events.tell(Event::done(outcome));
}

void DirectoryBinder::unbind_binding_file(const platform::Directory& dir, std::string_view shown_dir,
                                          BindEvents& events) {
  const std::string path = platform::entry_path(dir, binding_name_);
  platform::FileInfo info;
  platform::FileHold hold;
  // Read without a hold to learn whether anything is to be done; a run
  // that writes then reads a file that holds this provider's sections
  // again, held (as an update does), and edits what it holds then.
  for (const bool held : {false, true}) {
    Status s = fs_.read_file(dir, binding_name_, content_, info, held ? &hold : nullptr);
    if (!s.ok()) {
      if (s.code != Errc::not_found) report(events, path, s);
      return;
    }
    // A dry run or a check: as an earlier tree would have left it.
    bool exists = true;
    if (settings_.would_write && settings_.would_write->find(dir, exists, content_) && !exists) return;
    if (starts_utf16(content_)) {
      events.tell(Event::failure(path, utf16_reason));
      return;
    }
    if (!remove_sections(content_, platform::aux_path_key, platform::aux_path_prefix, edited_, removed_,
                         platform::binding_file_lead_bytes()))
      return;
    if (settings_.mode != Mode::write) break;
  }
  const bool utf8 = starts_with_utf8_mark(content_);
  shown_file_.assign(shown_dir);
  platform::append_component(shown_file_, binding_name_);
  const bool empty =
      holds_only_header(edited_, platform::header_key, platform::header_value, platform::binding_file_lead_bytes());
  if (settings_.mode != Mode::write && settings_.would_write) settings_.would_write->put(dir, !empty, edited_);
  if (settings_.mode == Mode::check) {
    events.tell(Event::still_bound(shown_file_));
    return;
  }
  remove_stale_temp_files(dir, events);
  std::string why = write_refusal(empty ? std::string_view() : std::string_view(edited_), &info);
  if (why.empty()) {
    const Status may = fs_.check_may_create(dir);
    if (may.failed()) why = may.reason;
  }
  // A file that stays is named before its sections, as a bind names it; a
  // file that goes, after them.
  if (!empty && why.empty()) events.tell(Event::updated(shown_file_));
  for (std::string_view section : removed_) {
    // Shown as the name it stands for, not in the file's code page.
    shown_section_.clear();
    if (utf8) shown_section_.assign(section);
    else platform::append_from_binding_file(section, shown_section_);
    events.tell(Event::removed(shown_dir, shown_section_));
  }
  if (empty) events.tell(Event::file_removed(shown_file_));
  if (!why.empty()) {
    events.tell(Event::failure(path, why));
    return;
  }
  const FileOutcome outcome = empty ? FileOutcome::deleted : FileOutcome::updated;
  if (settings_.mode == Mode::write) {
    Status s = empty ? fs_.remove_file(dir, binding_name_) : fs_.replace_file(dir, binding_name_, edited_, &info);
    report(events, path, s);
    if (!s.ok()) return;
  }
  events.tell(Event::done(outcome));
}

}  // namespace corvane
