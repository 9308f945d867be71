// The walk of a tree, on one thread or on several.
//
// With several jobs, each worker walks a subtree exactly as the single
// thread does; an idle worker steals the first unstarted subdirectory of
// the shallowest level of another worker that has one. What the workers
// tell goes into output segments, linked in the order a single thread would
// have told it, and the calling thread replays each segment to the events
// object in that order. Output held back that way is bounded: a worker
// whose segment is not the next to be replayed waits while too much is
// held; the one whose segment is next never waits.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "binding/binder.hpp"
#include "binding/directory.hpp"

namespace corvane {

namespace {

// A name that UTF-8 cannot spell (Windows: a lone surrogate); every other
// directory is walked, whatever the ANSI code page can spell.
constexpr std::string_view unrepresentable_reason = "name is not valid Unicode text and cannot be represented";

bool is_walked_subdirectory(const platform::Listing& listing, const platform::DirEntry& e) {
  return e.kind == platform::EntryKind::directory && listing.name(e).front() != '.';
}

std::string path_of(const platform::Directory& dir, std::string_view name) {
  std::string path = dir.path();
  platform::append_component(path, name);
  return path;
}

void report_root_failure(BindEvents& events, const std::string& root, const Status& s) {
  if (s.code == Errc::not_found) events.failure(root, "no such directory");
  else if (s.code == Errc::not_directory) events.failure(root, "not a directory");
  else events.failure(root, s.reason);
}

// Lists `dir` and binds its project files; false when the listing failed
// (reported) or memory ran out (reported too).
bool list_and_bind(DirectoryBinder& binder, const platform::Directory& dir, platform::Listing& listing,
                   std::size_t display_root_len, BindEvents& events) {
  try {
    Status s = binder.fs().list_directory(dir, listing);
    if (!s.ok()) {
      events.failure(dir.path(), s.reason);
      return false;
    }
    binder.bind(dir, listing, display_root_len, events);
    return true;
  } catch (const std::bad_alloc&) {
    listing.clear();
    events.failure(dir.path(), "out of memory; the directory is left as it is");
    return false;
  }
}

// Opens the subdirectory `e` of `parent`; false (reported unless it is
// only skipped) when it is not to be walked.
bool open_child(DirectoryBinder& binder, const platform::Directory& parent, const platform::Listing& listing,
                const platform::DirEntry& e, platform::Directory& out, BindEvents& events) {
  const std::string_view name = listing.name(e);
  if (e.unrepresentable) {
    events.failure(path_of(parent, name), unrepresentable_reason);
    return false;
  }
  Status s = binder.fs().open_subdirectory(parent, name, out);
  if (s.ok()) return true;
  if (s.code != Errc::skipped) events.failure(out.path().empty() ? path_of(parent, name) : out.path(), s.reason);
  return false;
}

// ---------------------------------------------------------------------------
// One thread.

class SequentialWalk {
 public:
  SequentialWalk(DirectoryBinder& binder, BindEvents& events) : binder_(binder), events_(events) {}

  void walk(std::string_view root, std::size_t display_root_len) {
    display_root_len_ = display_root_len;
    if (levels_.empty()) levels_.emplace_back();
    const std::string r(root);
    Status s = binder_.fs().open_root(r, levels_[0].dir);
    if (!s.ok()) {
      report_root_failure(events_, r, s);
      return;
    }
    walk_level(0);
    levels_[0].dir.close();
  }

 private:
  struct Level {
    platform::Directory dir;
    platform::Listing listing;
  };

  void walk_level(std::size_t depth) {
    if (!list_and_bind(binder_, levels_[depth].dir, levels_[depth].listing, display_root_len_, events_)) return;
    if (levels_.size() <= depth + 1) levels_.emplace_back();
    Level& here = levels_[depth];
    Level& below = levels_[depth + 1];
    for (const platform::DirEntry& e : here.listing.entries) {
      if (!is_walked_subdirectory(here.listing, e)) continue;
      if (!open_child(binder_, here.dir, here.listing, e, below.dir, events_)) continue;
      walk_level(depth + 1);
      below.dir.close();
    }
  }

  DirectoryBinder& binder_;
  BindEvents& events_;
  std::size_t display_root_len_ = 0;
  std::deque<Level> levels_;  // one per depth, reused from tree to tree
};

// ---------------------------------------------------------------------------
// Several threads.

enum class EventKind : char {
  created,
  written,
  missing,
  out_of_date,
  removed,
  file_removed,
  still_bound,
  failure,
};

// Events written down as bytes, to be told later: a kind and two strings,
// each with its length before it.
class EventRecorder final : public BindEvents {
 public:
  std::string bytes;

  void binding_file_created(std::string_view f) override { put(EventKind::created, f, {}); }
  void binding_written(std::string_view d, std::string_view n) override { put(EventKind::written, d, n); }
  void binding_file_missing(std::string_view f) override { put(EventKind::missing, f, {}); }
  void binding_file_out_of_date(std::string_view f) override { put(EventKind::out_of_date, f, {}); }
  void binding_removed(std::string_view d, std::string_view s) override { put(EventKind::removed, d, s); }
  void binding_file_removed(std::string_view f) override { put(EventKind::file_removed, f, {}); }
  void binding_file_still_bound(std::string_view f) override { put(EventKind::still_bound, f, {}); }
  void failure(std::string_view p, std::string_view r) override { put(EventKind::failure, p, r); }

  // Tells the events of `bytes` to `to`, in order.
  static void replay(std::string_view bytes, BindEvents& to) {
    while (!bytes.empty()) {
      const auto kind = static_cast<EventKind>(bytes[0]);
      bytes.remove_prefix(1);
      const std::string_view a = take(bytes);
      const std::string_view b = take(bytes);
      switch (kind) {
        case EventKind::created: to.binding_file_created(a); break;
        case EventKind::written: to.binding_written(a, b); break;
        case EventKind::missing: to.binding_file_missing(a); break;
        case EventKind::out_of_date: to.binding_file_out_of_date(a); break;
        case EventKind::removed: to.binding_removed(a, b); break;
        case EventKind::file_removed: to.binding_file_removed(a); break;
        case EventKind::still_bound: to.binding_file_still_bound(a); break;
        case EventKind::failure: to.failure(a, b); break;
      }
    }
  }

 private:
  void put(EventKind kind, std::string_view a, std::string_view b) {
    bytes += static_cast<char>(kind);
    put_string(a);
    put_string(b);
  }
  void put_string(std::string_view s) {
    const std::size_t n = s.size();
    char len[sizeof n];
    std::memcpy(len, &n, sizeof n);
    bytes.append(len, sizeof n);
    bytes.append(s);
  }
  static std::string_view take(std::string_view& bytes) {
    std::size_t n;
    std::memcpy(&n, bytes.data(), sizeof n);
    const std::string_view s = bytes.substr(sizeof n, n);
    bytes.remove_prefix(sizeof n + n);
    return s;
  }
};

// A piece of the ordered output.
struct Segment {
  Segment* prev = nullptr;
  Segment* next = nullptr;
  std::string bytes;  // recorded events not yet replayed
  bool closed = false;
  bool head = false;  // the next to be replayed
};

// A directory that a worker walks below: shared with the workers that steal
// its subdirectories, whose own directories keep it (and so every directory
// above them) open while they work.
struct Frame {
  std::shared_ptr<Frame> parent;
  platform::Directory dir;
  platform::Listing listing;
  std::vector<std::uint32_t> subdirs;  // entries to walk, in listing order
  // Guarded by the owning worker's mutex:
  std::size_t next = 0;        // the first subdirectory not yet taken
  Segment* resume = nullptr;   // where the owner's output goes on after a theft
};

// A subdirectory to walk, and the segment its output goes into.
struct Task {
  std::shared_ptr<Frame> parent;  // none for the root
  std::uint32_t entry = 0;
  Segment* segment = nullptr;
};

class ParallelWalk {
 public:
  ParallelWalk(const platform::FileSystem& fs, const BindSettings& settings, BindEvents& events, unsigned jobs)
      : events_(events), held_limit_(settings.held_output_limit) {
    for (unsigned i = 0; i < jobs; ++i) workers_.push_back(std::make_unique<Worker>(fs, settings));
  }

  void walk(std::string_view root, std::size_t display_root_len) {
    display_root_len_ = display_root_len;
    root_.assign(root);
    active_ = 1;  // the first worker, with the root
    Segment* first = new Segment;
    first->head = true;
    head_ = first;
    workers_[0]->pending = Task{nullptr, 0, first};
    std::vector<std::thread> threads;
    threads.reserve(workers_.size());
    for (auto& w : workers_) threads.emplace_back([this, wp = w.get()] { work(*wp); });
    replay_until_done();
    for (std::thread& t : threads) t.join();
  }

 private:
  struct Worker {
    Worker(const platform::FileSystem& fs, const BindSettings& settings) : binder(fs, settings) {}
    DirectoryBinder binder;
    EventRecorder recorder;
    std::mutex mutex;  // guards stack, current and the frames' next and resume
    std::vector<std::shared_ptr<Frame>> stack;
    Segment* current = nullptr;
    std::optional<Task> pending;
  };

  void work(Worker& w) {
    for (;;) {
      std::optional<Task> task = std::move(w.pending);
      w.pending.reset();
      if (!task) task = steal(w);
      if (!task) return;
      run_task(w, *task);
    }
  }

  // Walks the subtree of `task` depth first, as one thread would.
  void run_task(Worker& w, Task& task) {
    {
      std::lock_guard<std::mutex> lock(w.mutex);
      w.current = task.segment;
    }
    auto frame = std::make_shared<Frame>();
    if (enter(w, task.parent, task.entry, *frame)) push(w, std::move(frame), task.parent);
    flush(w);
    for (;;) {
      std::shared_ptr<Frame> top;
      std::uint32_t entry = 0;
      {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (w.stack.empty()) break;
        Frame& f = *w.stack.back();
        if (f.next < f.subdirs.size()) {
          entry = f.subdirs[f.next++];
          if (f.resume) switch_segment(w, f.resume), f.resume = nullptr;
          top = w.stack.back();
        } else {
          if (f.resume) switch_segment(w, f.resume), f.resume = nullptr;
          w.stack.pop_back();
          continue;
        }
      }
      auto child = std::make_shared<Frame>();
      if (enter(w, top, entry, *child)) push(w, std::move(child), top);
      flush(w);
    }
    {
      std::lock_guard<std::mutex> lock(w.mutex);
      close_segment(w.current);
      w.current = nullptr;
    }
    if (active_.fetch_sub(1) == 1) {
      std::lock_guard<std::mutex> lock(sched_mutex_);
      ++generation_;
      sched_cv_.notify_all();
    }
  }

  // Opens the directory of a task (the root, or entry `entry` of `parent`),
  // lists it and binds its project files.
  bool enter(Worker& w, const std::shared_ptr<Frame>& parent, std::uint32_t entry, Frame& f) {
    try {
      if (!parent) {
        Status s = w.binder.fs().open_root(root_, f.dir);
        if (!s.ok()) {
          report_root_failure(w.recorder, root_, s);
          return false;
        }
      } else {
        const platform::DirEntry& e = parent->listing.entries[entry];
        if (!open_child(w.binder, parent->dir, parent->listing, e, f.dir, w.recorder)) return false;
      }
    } catch (const std::bad_alloc&) {
      w.recorder.failure(parent ? parent->dir.path() : root_, "out of memory; the directory is left as it is");
      return false;
    }
    if (!list_and_bind(w.binder, f.dir, f.listing, display_root_len_, w.recorder)) return false;
    for (std::size_t i = 0; i < f.listing.entries.size(); ++i)
      if (is_walked_subdirectory(f.listing, f.listing.entries[i])) f.subdirs.push_back(static_cast<std::uint32_t>(i));
    return true;
  }

  // Makes a walked directory with subdirectories the worker's deepest
  // level, where idle workers may take from it.
  void push(Worker& w, std::shared_ptr<Frame> f, const std::shared_ptr<Frame>& parent) {
    if (f->subdirs.empty()) return;
    f->parent = parent;
    {
      std::lock_guard<std::mutex> lock(w.mutex);
      w.stack.push_back(std::move(f));
    }
    generation_.fetch_add(1);
    if (idle_.load() > 0) {
      std::lock_guard<std::mutex> lock(sched_mutex_);
      sched_cv_.notify_one();
    }
  }

  // Takes the first unstarted subdirectory of the shallowest level that has
  // one, from any other worker; waits while there is none and work goes
  // on; nothing once the whole tree is done.
  std::optional<Task> steal(Worker& thief) {
    for (;;) {
      const std::uint64_t seen = generation_.load();
      for (auto& v : workers_) {
        if (v.get() == &thief) continue;
        std::lock_guard<std::mutex> lock(v->mutex);
        for (std::size_t i = 0; i < v->stack.size(); ++i) {
          Frame& f = *v->stack[i];
          if (f.next >= f.subdirs.size()) continue;
          Task t{v->stack[i], f.subdirs[f.next++], new Segment};
          active_.fetch_add(1);
          std::lock_guard<std::mutex> out(out_mutex_);
          if (!f.resume) {
            // The thief's output follows everything that the owner tells
            // for the subdirectory it is in: its current segment, and what
            // was taken from the levels below, which ends at the resume
            // segment of the shallowest of them that has one. The owner
            // goes on after the thief.
            Segment* end = v->current;
            for (std::size_t k = i + 1; k < v->stack.size(); ++k)
              if (v->stack[k]->resume) {
                end = v->stack[k]->resume;
                break;
              }
            f.resume = new Segment;
            insert_after(end, t.segment);
            insert_after(t.segment, f.resume);
          } else {
            insert_before(f.resume, t.segment);
          }
          return t;
        }
      }
      std::unique_lock<std::mutex> lock(sched_mutex_);
      if (active_.load() == 0) return std::nullopt;
      idle_.fetch_add(1);
      sched_cv_.wait(lock, [&] { return generation_.load() != seen || active_.load() == 0; });
      idle_.fetch_sub(1);
      if (active_.load() == 0) return std::nullopt;
    }
  }

  static void insert_after(Segment* at, Segment* s) {
    s->prev = at;
    s->next = at->next;
    if (at->next) at->next->prev = s;
    at->next = s;
  }

  void insert_before(Segment* at, Segment* s) {
    s->next = at;
    s->prev = at->prev;
    if (at->prev) {
      at->prev->next = s;
    } else {
      head_ = s;
      s->head = true;
      at->head = false;
    }
    at->prev = s;
  }

  // Called with the worker's mutex held.
  void switch_segment(Worker& w, Segment* to) {
    flush(w);
    close_segment(w.current);
    w.current = to;
  }

  void close_segment(Segment* s) {
    std::lock_guard<std::mutex> out(out_mutex_);
    s->closed = true;
    if (s->head) out_cv_.notify_one();
  }

  // Hands what the worker recorded to its segment.
  void flush(Worker& w) {
    std::string& bytes = w.recorder.bytes;
    if (bytes.empty()) return;
    std::unique_lock<std::mutex> out(out_mutex_);
    Segment* s = w.current;
    s->bytes.append(bytes);
    held_ += bytes.size();
    bytes.clear();
    if (s->head) {
      out_cv_.notify_one();
      return;
    }
    space_cv_.wait(out, [&] { return s->head || held_ <= held_limit_; });
    if (s->head) out_cv_.notify_one();
  }

  // The calling thread: replays the segments in order as they fill, until
  // every worker is done and every segment told.
  void replay_until_done() {
    std::string bytes;
    std::unique_lock<std::mutex> out(out_mutex_);
    for (;;) {
      Segment* h = head_;
      if (!h) break;
      if (!h->bytes.empty()) {
        bytes.swap(h->bytes);
        held_ -= bytes.size();
        space_cv_.notify_all();
        out.unlock();
        EventRecorder::replay(bytes, events_);
        bytes.clear();
        out.lock();
        continue;
      }
      if (h->closed) {
        head_ = h->next;
        if (head_) head_->prev = nullptr, head_->head = true;
        delete h;
        space_cv_.notify_all();
        continue;
      }
      out_cv_.wait(out);
    }
  }

  BindEvents& events_;
  const std::size_t held_limit_;  // see BindSettings::held_output_limit
  std::vector<std::unique_ptr<Worker>> workers_;
  std::string root_;
  std::size_t display_root_len_ = 0;

  std::atomic<unsigned> active_{0};  // workers with a task
  std::atomic<unsigned> idle_{0};    // workers waiting for one
  std::atomic<std::uint64_t> generation_{0};  // grows with every level that can be taken from
  std::mutex sched_mutex_;
  std::condition_variable sched_cv_;

  std::mutex out_mutex_;  // guards the segments and held_
  std::condition_variable out_cv_;    // the head segment has something
  std::condition_variable space_cv_;  // held back output fell, or a segment became head
  Segment* head_ = nullptr;
  std::size_t held_ = 0;
};

}  // namespace

struct TreeBinder::Impl {
  Impl(const platform::FileSystem& fs, BindSettings s, BindEvents& e)
      : settings(std::move(s)), events(e), binder(fs, settings), sequential(binder, events) {
    if (settings.jobs > 1) parallel = std::make_unique<ParallelWalk>(fs, settings, events, settings.jobs);
  }
  BindSettings settings;
  BindEvents& events;
  DirectoryBinder binder;
  SequentialWalk sequential;
  std::unique_ptr<ParallelWalk> parallel;
};

TreeBinder::TreeBinder(const platform::FileSystem& fs, BindSettings settings, BindEvents& events)
    : impl_(std::make_unique<Impl>(fs, std::move(settings), events)) {}

TreeBinder::~TreeBinder() = default;

void TreeBinder::bind_tree(std::string_view root, std::size_t display_root_len) {
  if (impl_->parallel) impl_->parallel->walk(root, display_root_len);
  else impl_->sequential.walk(root, display_root_len);
}

}  // namespace corvane
