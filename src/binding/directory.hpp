// The work of the binder in one directory: the project search over its
// listing and the update of its binding file.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/binder.hpp"
#include "binding/profile_edit.hpp"
#include "platform/binding_format.hpp"
#include "platform/fs.hpp"

namespace corvane {

// Whether `name`, an entry of a listing, is the directory's binding file.
// Windows finds it in any letter case ("mssccprj.scc" is common), POSIX
// file names are case-sensitive.
bool is_binding_file_name(std::string_view name);

// A name that UTF-8 cannot spell (Windows: a lone surrogate): neither bound
// as a project file nor walked as a directory.
inline constexpr std::string_view invalid_name_reason = "name is not valid Unicode text and cannot be represented";

// A name kept from a listing, by itself or among others of the same
// listing: where it lies in the names, and whether the system could spell it.
struct KeptName {
  std::uint32_t offset;
  std::uint32_t length;
  bool unrepresentable;
};
using KeptNames = platform::NameList<KeptName>;

// One per walking thread: the settings it binds by and the buffers it
// reuses from one directory to the next, so that after the first
// directories it allocates nothing.
class DirectoryBinder {
 public:
  DirectoryBinder(const platform::FileSystem& fs, const BindSettings& settings)
      : fs_(fs), settings_(settings) {}

  platform::FileSystem& fs() { return fs_; }

  // Binds the project files among the entries of the listing of `dir`:
  // pattern by pattern in pattern order, within a pattern in the order of
  // their names (name_order.hpp), whatever order the listing came in
  // (or, unbinding, takes this provider's sections out of its binding
  // file), and tells `events` what it did. The listing comes a piece at a
  // time: begin, add each piece in listing order, finish. Between pieces only what the binding needs
  // is kept: the names that a pattern matches, the binding file's, and
  // those of the temporary form. add may throw std::bad_alloc; begin
  // starts over.
  void begin();
  void add(const platform::Listing& piece);
  void finish(const platform::Directory& dir, std::size_t display_root_len, BindEvents& events);

  // Reports a failed status of `path`: its reason, and a temporary file left behind.
  static void report(BindEvents& events, std::string_view path, const Status& s);

 private:
  // Binds the project files that the patterns matched.
  void bind_matched(const platform::Directory& dir, std::string_view shown_dir, BindEvents& events);
  // Counts into settings_.unbound the files of newer types that the
  // directory's binding file does not bind.
  void count_unbound(const platform::Directory& dir);
  void update_binding_file(const platform::Directory& dir, std::string_view shown_dir, BindEvents& events);
  // Adds to taken_over_ the sections of content_ that hold another
  // provider's binding: said once the file is written, since they are
  // then lost.
  void collect_takeovers();
  // Reads the binding file again, held against other runs' edits
  // (FileHold) until its replacement is in place, and applies the bindings
  // to what it holds then: an existing file that another run changed since
  // it was first read, or one that another run created since this one
  // found none, so that runs side by side never fail each other nor lose
  // each other's sections. While the file comes and goes, a few times.
  // `outcome` is set to what was done. With `edited`, content_ is the file
  // as first read and edited_ its edit, which stands if the file is
  // unchanged.
  Status bind_into_current(const platform::Directory& dir, std::string_view file_name, bool edited,
                           FileOutcome& outcome);
  // Spells the sections of names_ for a text with (`utf8`) or without a
  // byte-order mark, and sets the updates; false when the code page cannot
  // spell one.
  bool respell(bool utf8);
  void unbind_binding_file(const platform::Directory& dir, std::string_view shown_dir, BindEvents& events);
  void remove_stale_temp_files(const platform::Directory& dir, BindEvents& events);
  // Tells the takeovers of the file just written (or, in a dry run, that
  // would be) and its outcome.
  void tell_outcome(std::string_view path, FileOutcome outcome, BindEvents& events);
  // Spells the sections of names_ in the binding file's text (UTF-8, or
  // the code page), reporting and dropping the names that it cannot spell;
  // false when none is left.
  bool spell_sections(const platform::Directory& dir, bool utf8, BindEvents& events);
  // The two keys of each of names_, in its spelling.
  void set_updates();
  // The section of names_[i] as the binding file spells it.
  std::string_view section_of(std::size_t i) const;

  platform::FileSystem fs_;
  const BindSettings& settings_;
  std::size_t display_root_len_ = 0;

  std::uint32_t keep(std::string_view name, bool unrepresentable);

  KeptNames kept_;                             // matched, newer-type and temporary-form entries, in listing order
  std::vector<std::uint64_t> matched_;         // pattern index and index in kept_, packed
  std::vector<std::uint32_t> temp_kept_;       // the temporary-form ones, indices in kept_
  std::vector<std::string_view> names_;        // project files of one directory, in binding order
  std::vector<std::string> sections_;          // their names in the binding file's code page, reused
  bool utf8_ = false;                          // sections named in UTF-8 (a file with a byte-order mark)
  std::vector<std::string_view> temp_files_;   // names of the temporary form in that directory
  std::string binding_name_;                   // the binding file as listed, or empty
  std::string shown_file_;
  std::string content_;                        // the binding file's bytes as read
  std::string held_;                           // its bytes as read again, held
  std::string edited_;                         // its bytes after the edit
  std::vector<KeyUpdate> updates_;
  std::vector<std::string_view> removed_;      // sections an unbind takes out
  std::string shown_section_;
  struct TakenOver {
    std::string_view project;  // the project file
    std::string aux_path;      // its section's old SCC_Aux_Path
    std::string project_name;  // and SCC_Project_Name
  };
  std::vector<TakenOver> taken_over_;
  // Files of newer project types that no pattern matched: the type's index
  // in newer_project_types and the index in kept_, packed.
  std::vector<std::uint64_t> newer_kept_;
  bool content_known_ = false;  // content_ holds this directory's binding file as read
  std::string spelled_;         // a name in the binding file's code page
};

}  // namespace corvane
