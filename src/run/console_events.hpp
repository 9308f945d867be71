// What corvane prints: progress lines on standard output, one line per
// failure on standard error, and the counts that make the exit status.
#pragma once

#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "binding/binder.hpp"
#include "platform/lock.hpp"

namespace corvane {

struct Streams {
  std::FILE* out;  // progress lines
  std::FILE* err;  // usage text and error lines
};

// Appends `text` to `line` with each control character (below 0x20, 0x7f,
// and in text that is UTF-8 the C1 controls U+0080 to U+009F) as "?": a
// name can then never break a line, forge another one or command the
// terminal.
void append_printable(std::string& line, std::string_view text);

// The message of a failed write to standard output whose errno is `err`
// (0 when the C library did not tell).
std::string output_error_message(int err);

// How the run's progress lines and summary are worded.
enum class Wording {
  run,      // what is done
  dry_run,  // what a run would do ("Would write binding for: ...")
  check,    // no progress lines, no summary: the check's own lines are the account
};

class ConsoleEvents final : public BindEvents {
 public:
  // Progress written to a file or a pipe reaches it at least every 100 ms
  // (and at each flush), in one write for all that came meanwhile.
  ConsoleEvents(Streams streams, bool quiet, Wording wording = Wording::run, bool unbind = false);
  ~ConsoleEvents() override;
  ConsoleEvents(const ConsoleEvents&) = delete;
  ConsoleEvents& operator=(const ConsoleEvents&) = delete;

  // The one place where an event is printed (or counted).
  void tell(const Event& e) override;

  // The one place that reports a failure: "corvane: <message>" on standard
  // error, after whatever standard output holds so far. Counts it.
  void error(std::string_view message);

  // "corvane: warning: <message>" on standard error, as error() does; no
  // failure, and printed under quiet too.
  void warning(std::string_view message);

  // More than one tree is walked: each tree's first progress line comes
  // after a line that names it ("In src:", "In C:\ws\Lib (//depot/Lib/...):"
  // for a root noted as a repository path's), and the check's lines name
  // their files as the errors do, root and all.
  void name_trees();

  // `root`, a root about to be walked, is the local directory of
  // `repository_path`: the tree's name and a failure of the root itself
  // say so. Noted in the order the roots are added, each for the next
  // tree of that root told.
  void note_origin(std::string root, std::string_view repository_path);

  // The account of the run, after its last tree: the summary line (and
  // the line of the newer project types that `unbound` counted, whose -x
  // is the whole list to give: `given_extensions`, then those types),
  // unless quiet or a check.
  void summary(const UnboundCounts& unbound, const std::vector<std::string>& given_extensions = {});

  // Writes out what standard output holds; a failure to write it is
  // reported (once).
  void flush();

  // A tree's walk has ended: what it printed is written out, unless the
  // output was written less than 10 ms ago (many small trees, such as the
  // where lines of a client, then share a write; the 100 ms still hold).
  void tree_done();

  // The exit status of the run so far: 2 when anything failed, 3 when
  // binding files need a run (check mode), 0 otherwise.
  int exit_status() const;

 private:
  void line(std::string_view label, std::string_view shown, std::string_view name, bool progress);
  // A progress line: `done` in a run, `would` in a dry run.
  void progress(std::string_view done, std::string_view would, std::string_view shown, std::string_view name);
  void failure(std::string_view path, std::string_view reason);
  void taken_over(std::string_view path, std::string_view section, std::string_view old_aux_path,
                  std::string_view old_project_name);
  void put_out(std::string_view text);
  void output_failed(int err);
  // Under mutex_: writes out what the stream holds.
  void flush_locked() CORVANE_REQUIRES(mutex_);
  void to_err(std::string_view prefix, std::string_view message);
  void flush_now_and_then();
  // Under mutex_: starts the thread that runs flush_now_and_then.
  void start_flusher() CORVANE_REQUIRES(mutex_);

  Streams streams_;
  bool quiet_;
  Wording wording_;
  bool unbind_;
  int failures_ = 0;
  int pending_ = 0;  // binding files that a check found missing, stale or still bound
  std::array<std::size_t, 4> outcomes_{};  // by FileOutcome
  std::size_t sections_removed_ = 0;
  // Root: the repository paths of its trees not yet told, in the order
  // they were noted (the same directory may be the local one of several
  // lines, and trees are told later than they are added).
  std::unordered_map<std::string, std::deque<std::string>> origins_;
  std::string tree_origin_;  // the repository path of the tree being told, if any
  std::string line_;
  bool naming_trees_ = false;
  std::string tree_root_;     // of the tree being told, as it was added
  bool tree_unnamed_ = false;  // naming trees, and no line of this tree was printed yet

  // Standard output and what the flushing thread shares with the run.
  Mutex mutex_;
  CondVar wake_;
  bool out_failed_ CORVANE_GUARDED_BY(mutex_) = false;
  int flush_errno_ CORVANE_GUARDED_BY(mutex_) = -1;  // a failed flush of the flushing thread, to be reported; -1: none
  bool unflushed_ CORVANE_GUARDED_BY(mutex_) = false;
  // Of the buffer's content, by either thread.
  std::chrono::steady_clock::time_point last_write_ CORVANE_GUARDED_BY(mutex_){};
  bool stop_ CORVANE_GUARDED_BY(mutex_) = false;
  // Standard output is a file or a pipe, and no flushing thread was started yet.
  bool timed_flushing_ CORVANE_GUARDED_BY(mutex_) = false;
  std::thread flusher_;  // the run's thread alone starts and joins it
};

}  // namespace corvane
