#include "run/console_events.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "platform/console.hpp"
#include "platform/text.hpp"

namespace corvane {

void append_printable(std::string& line, std::string_view text) {
  // In UTF-8 text, U+0080 to U+009F (C2 80 to C2 9F) are the C1 controls,
  // which a terminal takes for commands (U+009B begins one, as ESC [
  // does). In text of another character set those bytes are characters.
  const bool utf8 = platform::is_utf8(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u < 0x20 || u == 0x7f) {
      line += '?';
    } else if (utf8 && u == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      line += '?';
      ++i;
    } else {
      line += text[i];
    }
  }
}

std::string output_error_message(int err) {
  return std::string("standard output: ") + (err != 0 ? std::strerror(err) : "write error");
}

namespace {

// How often progress written to a file or a pipe is written out at least.
constexpr auto flush_period = std::chrono::milliseconds(100);
// How soon after a write the end of a tree writes again.
constexpr auto tree_flush_gap = std::chrono::milliseconds(10);

// "1 binding file", "2 binding files".
std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

ConsoleEvents::ConsoleEvents(Streams streams, bool quiet, Wording wording, bool unbind)
    : streams_(streams), quiet_(quiet), wording_(wording), unbind_(unbind) {
  // A console shows each line as it is written; a file or a pipe gets the
  // buffer's content now and then, so that a log follows the run without
  // a write for every line.
  timed_flushing_ = !platform::is_console(streams_.out);
}

void ConsoleEvents::start_flusher() {
  // Once, with the first line that waits in the buffer: a run that prints
  // nothing (quiet, or a check of a current tree) starts no thread.
  timed_flushing_ = false;
  try {
    flusher_ = std::thread([this] { flush_now_and_then(); });
  } catch (const std::system_error&) {
    // A thread that the system refuses (a limit of processes): the output
    // is then written at each tree's end and when the buffer is full.
  }
}

ConsoleEvents::~ConsoleEvents() {
  if (!flusher_.joinable()) return;
  {
    Lock lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  flusher_.join();
}

void ConsoleEvents::flush_now_and_then() {
  Lock lock(mutex_);
  while (!stop_) {
    wake_.wait_until(mutex_, std::chrono::steady_clock::now() + flush_period);
    if (stop_ || !unflushed_ || out_failed_ || flush_errno_ >= 0) continue;
    flush_locked();
  }
}

void ConsoleEvents::put_out(std::string_view text) {
  int err = -1;
  {
    Lock lock(mutex_);
    if (out_failed_) return;
    std::swap(err, flush_errno_);
    if (err < 0) {
      errno = 0;
      if (platform::write_text(streams_.out, text) != text.size()) err = errno;
      unflushed_ = true;
      if (timed_flushing_) start_flusher();
    }
  }
  if (err >= 0) output_failed(err);
}

void ConsoleEvents::output_failed(int err) {
  {
    Lock lock(mutex_);
    if (out_failed_) return;
    out_failed_ = true;
    std::clearerr(streams_.out);
  }
  error(output_error_message(err));
}

void ConsoleEvents::flush_locked() {
  if (out_failed_) return;
  if (flush_errno_ >= 0) return;
  errno = 0;
  unflushed_ = false;
  last_write_ = std::chrono::steady_clock::now();
  // A failure is reported by the run's own thread, at its next line or flush.
  if (std::fflush(streams_.out) != 0 || std::ferror(streams_.out)) flush_errno_ = errno;
}

void ConsoleEvents::tree_done() {
  int err = -1;
  {
    Lock lock(mutex_);
    if (!unflushed_ || std::chrono::steady_clock::now() - last_write_ < tree_flush_gap) return;
    flush_locked();
    std::swap(err, flush_errno_);
  }
  if (err >= 0) output_failed(err);
}

void ConsoleEvents::flush() {
  int err = -1;
  {
    Lock lock(mutex_);
    flush_locked();
    std::swap(err, flush_errno_);
  }
  if (err >= 0) output_failed(err);
}

void ConsoleEvents::name_trees() { naming_trees_ = true; }

void ConsoleEvents::line(std::string_view label, std::string_view shown, std::string_view name, bool progress) {
  if (progress && quiet_) return;
  line_.clear();
  if (progress && tree_unnamed_) {
    // The tree's first progress line: the tree is named once, before it.
    tree_unnamed_ = false;
    line_ += "In ";
    append_printable(line_, tree_root_);
    if (!tree_origin_.empty()) {
      line_ += " (";
      append_printable(line_, tree_origin_);
      line_ += ')';
    }
    line_ += ":\n";
  }
  line_.append(label);
  if (!progress && naming_trees_) {
    // A check's line stands alone: the path as the errors give it, the
    // tree's root as walked and the rest.
    std::string_view root = tree_root_;
    if (!shown.empty() && !root.empty() && root.back() == platform::path_separator) root.remove_suffix(1);
    append_printable(line_, root);
  } else {
    line_ += '.';
  }
  append_printable(line_, shown);
  if (!name.empty()) {
    if (line_.back() != platform::path_separator) line_ += platform::path_separator;
    append_printable(line_, name);
  }
  line_ += '\n';
  put_out(line_);
}

void ConsoleEvents::progress(std::string_view done, std::string_view would, std::string_view shown,
                             std::string_view name) {
  line(wording_ == Wording::dry_run ? would : done, shown, name, true);
}

void ConsoleEvents::tell(const Event& e) {
  switch (e.kind) {
    case EventKind::created:
      progress("Creating new binding file: ", "Would create new binding file: ", e.path, {});
      break;
    case EventKind::written:
      progress("Writing binding for: ", "Would write binding for: ", e.path, e.name);
      break;
    case EventKind::removed:
      ++sections_removed_;
      progress("Removing binding for: ", "Would remove binding for: ", e.path, e.name);
      break;
    case EventKind::file_removed:
      progress("Removing binding file: ", "Would remove binding file: ", e.path, {});
      break;
    case EventKind::missing:
    case EventKind::out_of_date:
    case EventKind::still_bound:
      // A check's own lines: binding files that a run would change.
      line(e.kind == EventKind::missing       ? "Missing binding file: "
           : e.kind == EventKind::out_of_date ? "Out of date: "
                                              : "Still bound: ",
           e.path, {}, false);
      ++pending_;
      break;
    case EventKind::failure:
      failure(e.path, e.name);
      break;
    case EventKind::done:
      ++outcomes_[static_cast<std::size_t>(e.outcome)];
      break;
    case EventKind::taken_over:
      taken_over(e.path, e.name, e.value, e.value2);
      break;
    case EventKind::updated:
      progress("Updating binding file: ", "Would update binding file: ", e.path, {});
      break;
    case EventKind::tree:
      tree_root_.assign(e.path);
      tree_unnamed_ = naming_trees_;
      tree_origin_.clear();
      if (const auto it = origins_.find(tree_root_); it != origins_.end() && !it->second.empty()) {
        tree_origin_ = std::move(it->second.front());
        it->second.pop_front();
      }
      break;
  }
}

void ConsoleEvents::failure(std::string_view path, std::string_view reason) {
  std::string message;
  message.reserve(path.size() + reason.size() + 2);
  message.append(path);
  message.append(": ");
  message.append(reason);
  // The root of the tree being told, or one refused before its tree (the
  // last noted).
  if (path == tree_root_ && !tree_origin_.empty()) {
    message += " (the local directory of " + tree_origin_ + " in the client view)";
  } else if (!origins_.empty()) {
    if (const auto it = origins_.find(std::string(path)); it != origins_.end() && !it->second.empty())
      message += " (the local directory of " + it->second.back() + " in the client view)";
  }
  error(message);
}

void ConsoleEvents::note_origin(std::string root, std::string_view repository_path) {
  origins_[std::move(root)].emplace_back(repository_path);
}

void ConsoleEvents::taken_over(std::string_view path, std::string_view section, std::string_view old_aux_path,
                               std::string_view old_project_name) {
  std::string message(path);
  message += ": [";
  message.append(section);
  message += wording_ == Wording::dry_run ? "] holds another provider's binding, SCC_Aux_Path="
                                          : "] held another provider's binding, SCC_Aux_Path=";
  message.append(old_aux_path);
  message += ", SCC_Project_Name=";
  message.append(old_project_name);
  message += wording_ == Wording::dry_run ? ", which a run would replace by Tandrell's"
                                          : ", now replaced by Tandrell's (an unbind will not bring it back)";
  warning(message);
}

void ConsoleEvents::to_err(std::string_view prefix, std::string_view message) {
  flush();
  std::string text(prefix);
  append_printable(text, message);
  text += '\n';
  (void)platform::write_text(streams_.err, text);
  std::fflush(streams_.err);
}

void ConsoleEvents::error(std::string_view message) {
  ++failures_;
  to_err("corvane: ", message);
}

void ConsoleEvents::warning(std::string_view message) { to_err("corvane: warning: ", message); }

void ConsoleEvents::summary(const UnboundCounts& unbound, const std::vector<std::string>& given_extensions) {
  if (quiet_ || wording_ == Wording::check) return;
  const bool would = wording_ == Wording::dry_run;
  auto outcome = [&](FileOutcome o) { return outcomes_[static_cast<std::size_t>(o)]; };
  std::string text = "Summary: ";
  if (unbind_) {
    text += (would ? "would remove " : "") + counted(sections_removed_, "binding", "bindings") +
            (would ? "; would update " : " removed; ") +
            counted(outcome(FileOutcome::updated), "binding file", "binding files") +
            (would ? ", would delete " : " updated, ") + std::to_string(outcome(FileOutcome::deleted)) +
            (would ? "" : " deleted");
  } else {
    text += (would ? "would create " : "") + counted(outcome(FileOutcome::created), "binding file", "binding files") +
            (would ? ", would update " : " created, ") + std::to_string(outcome(FileOutcome::updated)) +
            (would ? ", " : " updated, ") + std::to_string(outcome(FileOutcome::current)) + " already current";
  }
  text += "; " + counted(static_cast<std::size_t>(failures_), "error", "errors") + "\n";
  std::string types, option;
  for (const std::string& ext : given_extensions) option += (option.empty() ? "" : ",") + ext;
  for (std::size_t t = 0; t < newer_project_types.size(); ++t) {
    const std::size_t n = unbound.by_type[t].load(std::memory_order_relaxed);
    if (n == 0) continue;
    const std::string ext(newer_project_types[t]);
    types += (types.empty() ? "" : ", ") + std::to_string(n) + " ." + ext;
    option += (option.empty() ? "" : ",") + ext;
  }
  if (!types.empty()) {
    text += "Not bound: " + types + " (project types of newer Visual Studio versions; to bind them too: -x " +
            option + ")\n";
  }
  put_out(text);
}

int ConsoleEvents::exit_status() const {
  if (failures_ != 0) return 2;
  return pending_ != 0 ? 3 : 0;
}

}  // namespace corvane
