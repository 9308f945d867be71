// The scheduler of the walk: the calling thread, a pool of workers started
// when a tree first offers work to share, the frames of the directories
// that each thread works below, theft and the end of a tree.
//
// The calling thread walks every root itself, depth first, one step
// (step.hpp) per directory. A directory with two or more subdirectories
// to walk is published on the thread's stack of frames; the first time one
// is, the pool is started (with jobs - 1 workers, as many as can be). An
// idle worker steals the first unstarted subdirectory of the shallowest
// frame of another thread that has one, and walks that subtree the same
// way. A chain or a single directory never publishes anything: it is
// walked on the calling thread alone, with its events told at once.
//
// What a worker tells goes into segments of the ordered output
// (ordered_output.hpp); the calling thread tells them to the events object
// in the order of one thread, and tells its own events at once whenever
// its segment is the head. A tree is done when the output holds no
// segment: each task's segment is linked before the task is handed out and
// closed when it ends.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "binding/binder.hpp"
#include "binding/lock.hpp"
#include "binding/ordered_output.hpp"
#include "binding/step.hpp"

namespace corvane {

namespace {

using Segment = OrderedOutput::Segment;

#ifdef _WIN32
// An open handle keeps its directory from being renamed or deleted: every
// directory from the root down to the one walked stays open.
constexpr bool close_when_handed_out = false;
#else
// A descriptor protects nothing by being open: a directory whose last
// subdirectory has been opened is closed at once, path and all, so that a
// chain holds two directories and the path of one.
constexpr bool close_when_handed_out = true;
#endif

// The directories that the walk holds open, against
// BindSettings::directory_budget.
class DirectoryBudget {
 public:
  explicit DirectoryBudget(std::size_t limit) : limited_(limit != 0), left_(limit) {}
  bool limited() const { return limited_; }

  bool try_take() CORVANE_EXCLUDES(mutex_) {
    if (!limited_) return true;
    Lock lock(mutex_);
    if (left_ == 0) return false;
    --left_;
    return true;
  }
  void take_waiting() CORVANE_EXCLUDES(mutex_) {
    if (!limited_) return;
    Lock lock(mutex_);
    while (left_ == 0) freed_.wait(mutex_);
    --left_;
  }
  void give_back() CORVANE_EXCLUDES(mutex_) {
    if (!limited_) return;
    {
      Lock lock(mutex_);
      ++left_;
    }
    freed_.notify_one();
  }

 private:
  const bool limited_;
  Mutex mutex_;
  CondVar freed_;
  std::size_t left_ CORVANE_GUARDED_BY(mutex_);
};

struct Frame;

// A walking thread: the caller's, or a worker of the pool.
struct Walker {
  Walker(const platform::FileSystem& fs, const BindSettings& settings) : ctx(fs, settings) {}

  WalkContext ctx;
  Mutex mutex;
  // The directories it walks below, the shallowest first; thieves take
  // from them.
  std::vector<std::shared_ptr<Frame>> stack CORVANE_GUARDED_BY(mutex);
  Segment* current CORVANE_GUARDED_BY(mutex) = nullptr;  // where its output goes
  // Its own only:
  OrderedOutput::Spare spare;                       // segments for its next theft
  std::vector<std::shared_ptr<Frame>> free_frames;  // frames to reuse
  // On the way back up from the deepest directory still open: the
  // directories left since, closed, the deepest first.
  std::vector<platform::DirectoryId> ascent;
};

// A directory that a thread walks below, with the subdirectories it still
// has to hand out.
struct Frame {
  std::size_t display_root_len = 0;
  Subdirectories subdirs;  // filled before the frame is published, then read only
  platform::DirectoryId id;  // of `dir`, kept when it is closed
  Mutex mutex;
  // Written by its step before the frame is published; afterwards closed
  // (past the budget) or opened again only by its owner, with `mutex` held
  // and no subdirectory being opened through it (`openers` zero), which is
  // what lets the openers use it without the lock. Closed, it keeps its
  // path and identity, and is opened again through ".." of the child the
  // owner comes back from.
  platform::Directory dir;
  std::size_t next CORVANE_GUARDED_BY(mutex) = 0;     // the first subdirectory not yet taken
  unsigned openers CORVANE_GUARDED_BY(mutex) = 0;     // subdirectories being opened through `dir`
  bool left CORVANE_GUARDED_BY(mutex) = false;        // its owner is done with it: the last opener closes it
  // Its owner keeps it open on the way back up (the deepest directory it
  // holds): no thief's last opening closes it.
  bool pinned CORVANE_GUARDED_BY(mutex) = false;
  // Where the owner goes on after a theft. Set and cleared only with the
  // owner's Walker::mutex held (and this one), so that a thief, which holds
  // the owner's, reads the deeper frames' without taking their locks: the
  // walk never holds two frames' locks at once. (The analysis cannot name
  // the owner's lock from here.)
  Segment* resume = nullptr;
};

// A subtree to walk: the subdirectory `entry` of `parent` (the root when
// there is no parent), and the segment its output goes into.
struct Task {
  std::shared_ptr<Frame> parent;
  std::size_t entry = 0;
  Segment* segment = nullptr;
};

class Engine {
 public:
  Engine(const platform::FileSystem& fs, const BindSettings& settings, BindEvents& events)
      : fs_(fs),
        settings_(settings),
        events_(events),
        output_(settings.held_output_limit),
        // Windows holds every directory it works below (and cannot reopen
        // one through ".."): no budget there.
        budget_(settings.directory_budget == 0 || !close_when_handed_out
                    ? 0
                    : std::max<std::size_t>(settings.directory_budget, 2 * std::size_t{most_jobs(settings)} + 1)) {
    walkers_.push_back(std::make_unique<Walker>(fs, settings));
  }

  ~Engine() {
    {
      Lock lock(sched_mutex_);
      stop_ = true;
    }
    sched_cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void walk(std::string_view root, std::size_t display_root_len) {
    Walker& me = *walkers_[0];
    root_ = root;
    display_root_len_ = display_root_len;
    Segment* first = nullptr;
    try {
      first = output_.begin_tree();
    } catch (const std::bad_alloc&) {
      events_.failure(root, "out of memory; the directory is left as it is");
      return;
    }
    run_task(me, Task{nullptr, 0, first});
    // The rest of the tree: the calling thread steals work as the workers
    // do, tells their output as it comes, and now and then starts more.
    for (;;) {
      // Only while its telling keeps up: the workers whose output waits
      // for it would wait longer.
      if (output_.keeping_up(4)) {
        if (std::optional<Task> t = steal_once(me)) {
          run_task(me, *t);
          continue;
        }
      }
      if (output_.tell_for(events_, grow_period)) break;
      maybe_grow();
    }
  }

 private:
  bool is_caller(const Walker& w) const { return &w == walkers_[0].get(); }

  // Where the next step of `w`, which writes `mine`, tells its events: the
  // calling thread tells them at once when everything before them is told.
  void before_step(Walker& w, Segment* mine) {
    flush_log(w, mine);
    if (!is_caller(w) || !pool_started_) {
      w.ctx.events = is_caller(w) ? &events_ : &w.ctx.log;
      return;
    }
    output_.tell_ready(events_);
    w.ctx.events = output_.is_empty_head(mine) ? &events_ : &w.ctx.log;
    maybe_grow();
  }

  // Hands what the step recorded to `mine`; a thread whose output is held
  // back too far waits (the calling thread tells output meanwhile).
  void after_step(Walker& w, Segment* mine) {
    if (w.ctx.events == &w.ctx.log) {
      try {
        output_.append(mine, w.ctx.log);
      } catch (const std::bad_alloc&) {
        // Kept in the log, and handed on before anything else is told or
        // the thread moves to another segment (flush_log).
      }
    }
    if (!pool_started_) return;
    if (is_caller(w)) output_.tell_until(events_, mine);
    else output_.wait_for_room(mine);
  }

  // What the log still holds goes to `mine`, where it belongs: before the
  // thread tells anything at once, and before it moves to another segment.
  // When not even that fits in memory, it is given up: lines missing, but
  // never out of order.
  void flush_log(Walker& w, Segment* mine) {
    if (w.ctx.log.events.empty()) return;
    try {
      output_.append(mine, w.ctx.log);
    } catch (const std::bad_alloc&) {
      w.ctx.log.clear();
    }
  }

  // Takes a frame for a directory about to be entered.
  std::shared_ptr<Frame> new_frame(Walker& w) {
    if (w.free_frames.empty()) return std::make_shared<Frame>();
    std::shared_ptr<Frame> f = std::move(w.free_frames.back());
    w.free_frames.pop_back();
    return f;
  }

  // The owner is done with `f`: its directory closes now, or when the
  // last subdirectory being opened through it is open; the frame is reused
  // when no thief's task holds it any more.
  void leave(Walker& w, std::shared_ptr<Frame> f) {
    {
      Lock lock(f->mutex);
      f->left = true;
      if (f->openers == 0) close_directory(*f);
      // A thief lets go of it only after its last use under the lock.
      if (f.use_count() != 1) return;
      f->subdirs.clear();
      f->dir = platform::Directory();
      f->next = 0;
      f->openers = 0;
      f->left = false;
      f->pinned = false;
      f->resume = nullptr;
    }
    try {
      w.free_frames.push_back(std::move(f));
    } catch (const std::bad_alloc&) {
    }
  }

  // The deepest directory that a thread holds open on its way, pinned so
  // that no thief's last opening closes it: on the way back up, a closed
  // directory is opened again from it. A frame on the thread's stack, or
  // (`popped`) one it has left, or a directory without subdirectories.
  struct Anchor {
    std::shared_ptr<Frame> frame;
    bool popped = false;
  };

  void set_anchor(Walker& w, Anchor& anchor, std::shared_ptr<Frame> f, bool popped) {
    if (anchor.frame == f) {
      anchor.popped = popped;
      return;
    }
    {
      Lock lock(f->mutex);
      f->pinned = true;
    }
    drop_anchor(w, anchor);
    anchor.frame = std::move(f);
    anchor.popped = popped;
  }

  // Lets the anchor go: a frame still on the stack closes if it has
  // nothing left to hand out, one left behind is left for good.
  void drop_anchor(Walker& w, Anchor& anchor) {
    w.ascent.clear();
    if (!anchor.frame) return;
    {
      Frame& f = *anchor.frame;
      Lock lock(f.mutex);
      f.pinned = false;
      if (!anchor.popped && close_when_handed_out && f.openers == 0 && f.next >= f.subdirs.size())
        close_directory(f);
    }
    if (anchor.popped) leave(w, std::move(anchor.frame));
    anchor.frame.reset();
  }

  // Closes the directory of `f` for good: its path goes too.
  void close_directory(Frame& f) CORVANE_REQUIRES(f.mutex) {
    if (!f.dir.is_open()) return;
    f.dir = platform::Directory();
    budget_.give_back();
  }

  // A directory for `w` to open, within the budget: past it, `w` closes
  // the shallowest directory it holds above the one it works in (not one
  // that a subdirectory is being opened through), or else waits for one.
  void take_directory(Walker& w) {
    if (budget_.try_take()) return;
    {
      Lock lock(w.mutex);
      for (std::size_t i = 0; i + 1 < w.stack.size(); ++i) {
        Frame& f = *w.stack[i];
        Lock frame_lock(f.mutex);
        if (!f.dir.is_open() || f.openers != 0 || f.pinned) continue;
        f.dir.close();  // its place in the budget goes to `w`
        return;
      }
    }
    budget_.take_waiting();
  }

  // Opens `top` again, which `w` closed past the budget, going up through
  // ".." from `below`, the deepest directory it left open, and the
  // directories it left since (w.ascent), each checked to be the one it
  // was. When that fails (a directory moved meanwhile, or none was left
  // open below), the directory's remaining subdirectories are reported and
  // left: nothing outside the tree is entered.
  bool reopen(Walker& w, Frame& top, Frame* below, Segment* mine) {
    before_step(w, mine);
    std::string_view reason = "a directory below it moved while the walk was there; its remaining "
                              "subdirectories are left as they are";
    Status s;
    bool opened = false;
    try {
      bool through = false;
      if (below) {
        Lock lock(below->mutex);
        through = below->dir.is_open();
      }
      if (through) {
        platform::Directory step[2];
        const platform::Directory* from = &below->dir;
        bool ok = true;
        for (std::size_t i = 0; ok && i < w.ascent.size(); ++i) {
          take_directory(w);
          platform::Directory& next = step[i % 2];
          s = w.ctx.binder.fs().open_parent(*from, w.ascent[i], {}, next);
          ok = s.ok();
          if (!ok) budget_.give_back();
          if (from != &below->dir) {
            platform::Directory& last = step[(i + 1) % 2];
            last.close();
            budget_.give_back();
          } else if (ok) {
            // Two directories at a time on the way up.
            Lock lock(below->mutex);
            if (below->openers == 0) close_directory(*below);
          }
          from = &next;
        }
        if (ok) {
          take_directory(w);
          Lock lock(top.mutex);
          s = w.ctx.binder.fs().open_parent(*from, top.id, top.dir.path(), top.dir);
          opened = s.ok();
          if (!opened) budget_.give_back();
        }
        if (!s.ok()) reason = s.reason;
        for (platform::Directory& d : step)
          if (d.is_open()) {
            d.close();
            budget_.give_back();
          }
      }
    } catch (const std::bad_alloc&) {
      reason = "out of memory; its remaining subdirectories are left as they are";
    }
    w.ascent.clear();
    if (!opened) {
      {
        Lock lock(top.mutex);
        top.next = top.subdirs.size();
      }
      try {
        w.ctx.events->failure(top.dir.path(), reason);
      } catch (const std::bad_alloc&) {
      }
    }
    after_step(w, mine);
    return opened;
  }

  // One directory: the step, with its output handed on. Returns its frame,
  // the directory open, unless there is nothing more to do there.
  std::shared_ptr<Frame> enter(Walker& w, const StepTarget& target, std::size_t display_root_len, Segment* mine) {
    before_step(w, mine);
    std::shared_ptr<Frame> f;
    try {
      f = new_frame(w);
    } catch (const std::bad_alloc&) {
      try {
        w.ctx.events->failure(target.parent ? target.parent->path() : std::string(target.root),
                              "out of memory; the directory is left as it is");
      } catch (const std::bad_alloc&) {
      }
      budget_.give_back();
      after_step(w, mine);
      return nullptr;
    }
    f->display_root_len = display_root_len;
    // Not published yet: nobody else sees the frame.
    const bool opened = walk_step(w.ctx, target, display_root_len, f->dir, f->subdirs);
    if (!f->dir.is_open()) budget_.give_back();
    f->id = f->dir.id();
    after_step(w, mine);
    if (opened) return f;
    leave(w, std::move(f));
    return nullptr;
  }

  // Makes `f` the deepest frame of `w`, where thieves may take from it.
  bool push(Walker& w, const std::shared_ptr<Frame>& f, Segment* mine) {
    const bool shared = f->subdirs.size() >= 2;
    try {
      Lock lock(w.mutex);
      w.stack.push_back(f);
    } catch (const std::bad_alloc&) {
      before_step(w, mine);
      try {
        w.ctx.events->failure(f->dir.path(), "out of memory; the directory is left as it is");
      } catch (const std::bad_alloc&) {
      }
      after_step(w, mine);
      leave(w, f);
      return false;
    }
    // One subdirectory is walked at once by its owner: nobody is woken.
    if (shared) publish();
    return true;
  }

  void publish() {
    if (!pool_tried_ && settings_.jobs > 1) start_pool();
    if (!pool_started_) return;
    generation_.fetch_add(1);
    if (idle_.load() > 0) {
      Lock lock(sched_mutex_);
      sched_cv_.notify_one();
    }
  }

  static unsigned most_jobs(const BindSettings& s) { return std::max(s.jobs, s.most_jobs); }

  // Starts up to jobs - 1 workers, by the calling thread, once per run. A
  // worker that cannot be made or started is done without: the walk goes
  // on with those it has. The walkers of the workers that may be added
  // later (BindSettings::most_jobs) are made now: the workers read the list.
  void start_pool() {
    pool_tried_ = true;
    const unsigned most = most_jobs(settings_);
    try {
      threads_.reserve(most - 1);
      for (unsigned i = 1; i < most; ++i) walkers_.push_back(std::make_unique<Walker>(fs_, settings_));
    } catch (const std::bad_alloc&) {
    }
    // From here on the list of walkers is fixed.
    pool_started_ = true;
    start_workers(settings_.jobs - 1);
    if (threads_.empty()) pool_started_ = false;  // no worker reads it
    grow_at_ = std::chrono::steady_clock::now() + grow_period;
    cpu_at_ = platform::process_cpu_seconds();
  }

  // Starts up to `n` more workers; false once one could not be started.
  bool start_workers(std::size_t n) {
    const std::size_t last = std::min<std::size_t>({walkers_.size() - 1, threads_.capacity(), threads_.size() + n});
    while (threads_.size() < last) {
      if (platform::refused(fs_.hooks(), platform::Op::start_thread, {})) return false;
      try {
        threads_.emplace_back([this, w = walkers_[threads_.size() + 1].get()] { work(*w); });
      } catch (const std::system_error&) {
        return false;
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    return true;
  }

  // The calling thread, now and then: while the threads wait on their
  // listings rather than compute (less than half the processor time that
  // they could take) and none is short of work, more are started, doubling
  // up to BindSettings::most_jobs.
  void maybe_grow() {
    if (!pool_started_ || grow_stopped_ || threads_.size() + 1 >= most_jobs(settings_)) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < grow_at_) return;
    const double cpu = platform::process_cpu_seconds();
    const double wall = std::chrono::duration<double>(now - grow_at_ + grow_period).count();
    const double running = static_cast<double>(threads_.size() + 1);
    const bool waiting = cpu - cpu_at_ < 0.5 * wall * running;
    grow_at_ = now + grow_period;
    cpu_at_ = cpu;
    // Threads that wait for their output to be told use no processor time
    // either: no more are started while much is held back.
    if (waiting && idle_.load() == 0 && output_.keeping_up(4) && !start_workers(threads_.size() + 1))
      grow_stopped_ = true;
  }
  static constexpr std::chrono::milliseconds grow_period{10};

  void work(Walker& w) {
    while (std::optional<Task> task = steal(w)) run_task(w, *task);
  }

  // Walks the subtree of `task` depth first, as one thread would.
  void run_task(Walker& w, Task task) {
    Segment* mine = task.segment;
    {
      Lock lock(w.mutex);
      w.current = mine;
    }
    std::shared_ptr<Frame> first;
    if (!task.parent) {
      take_directory(w);
      first = enter(w, StepTarget{nullptr, nullptr, nullptr, root_}, display_root_len_, mine);
    } else {
      // The thief took its place in the budget with the task.
      Frame& p = *task.parent;
      first = enter(w, StepTarget{&p.dir, &p.subdirs, &p.subdirs.entries[task.entry], {}}, p.display_root_len, mine);
      opened_through(p);
      task.parent.reset();
    }
    Anchor first_anchor;
    if (first && first->subdirs.size() != 0 && push(w, first, mine)) set_anchor(w, first_anchor, first, false);
    else if (first) leave(w, std::move(first));

    // The deepest directory still open on the way back up, for a closed
    // one above to be opened again through (with w.ascent).
    Anchor& anchor = first_anchor;
    w.ascent.clear();
    for (;;) {
      std::shared_ptr<Frame> top;
      bool closed = false;
      bool remaining = false;
      flush_log(w, mine);
      {
        Lock lock(w.mutex);
        if (w.stack.empty()) break;
        top = w.stack.back();
        Lock frame_lock(top->mutex);
        // Past the subdirectory it was in: what was taken from this level
        // comes next, then the owner goes on.
        output_.move_on(w.current, top->resume);
        mine = w.current;
        closed = !top->dir.is_open();
        remaining = top->next < top->subdirs.size();
      }
      if (closed && remaining) {
        if (reopen(w, *top, anchor.frame.get(), mine)) set_anchor(w, anchor, top, false);
        else drop_anchor(w, anchor);
      } else if (!closed && anchor.frame != top) {
        set_anchor(w, anchor, top, false);
      }
      std::size_t entry = 0;
      bool done = false;
      flush_log(w, mine);
      {
        Lock lock(w.mutex);
        Lock frame_lock(top->mutex);
        // Again: a thief may have taken from this level meanwhile.
        output_.move_on(w.current, top->resume);
        mine = w.current;
        if (top->next < top->subdirs.size()) {
          entry = top->next++;
          ++top->openers;
        } else {
          w.stack.pop_back();
          done = true;
        }
      }
      if (done) {
        if (anchor.frame == top) {
          anchor.popped = true;
          w.ascent.clear();
        } else {
          if (anchor.frame) {
            try {
              w.ascent.push_back(top->id);
            } catch (const std::bad_alloc&) {
              drop_anchor(w, anchor);
            }
          }
          leave(w, std::move(top));
        }
        continue;
      }
      take_directory(w);
      std::shared_ptr<Frame> child =
          enter(w, StepTarget{&top->dir, &top->subdirs, &top->subdirs.entries[entry], {}}, top->display_root_len, mine);
      opened_through(*top);
      if (!child) continue;
      if (child->subdirs.size() != 0) {
        if (push(w, child, mine)) set_anchor(w, anchor, std::move(child), false);
        continue;
      }
      // A directory without subdirectories stays open until the next step:
      // the deepest one on the way back up.
      set_anchor(w, anchor, std::move(child), true);
    }
    drop_anchor(w, anchor);
    flush_log(w, mine);
    {
      Lock lock(w.mutex);
      w.current = nullptr;
    }
    output_.close(mine);
  }

  // A subdirectory of `f` has been opened (or given up): a frame that its
  // owner has left, or (POSIX) that has none left to hand out and is not
  // its owner's anchor, closes with the last one.
  void opened_through(Frame& f) {
    Lock lock(f.mutex);
    --f.openers;
    if (f.openers == 0 && (f.left || (close_when_handed_out && !f.pinned && f.next >= f.subdirs.size())))
      close_directory(f);
  }

  // Takes the first unstarted subdirectory of the shallowest frame that has
  // one, from any other thread; waits while there is none; nothing once
  // the run ends.
  std::optional<Task> steal(Walker& thief) {
    for (;;) {
      const std::uint64_t seen = generation_.load();
      if (std::optional<Task> t = steal_once(thief)) return t;
      Lock lock(sched_mutex_);
      if (stop_) return std::nullopt;
      idle_.fetch_add(1);
      while (generation_.load() == seen && !stop_) sched_cv_.wait(sched_mutex_);
      idle_.fetch_sub(1);
      if (stop_) return std::nullopt;
    }
  }

  // One look at every other thread for work to take, without waiting.
  std::optional<Task> steal_once(Walker& thief) {
    if (!pool_started_) return std::nullopt;
    // The directory a task opens first is taken from the budget with it;
    // past the budget nothing is stolen, and the owners walk on.
    if (!OrderedOutput::reserve(thief.spare) || !budget_.try_take()) return std::nullopt;
    for (const std::unique_ptr<Walker>& v : walkers_) {
      if (v.get() == &thief) continue;
      if (std::optional<Task> t = steal_from(*v, thief)) return t;
    }
    budget_.give_back();
    return std::nullopt;
  }

  std::optional<Task> steal_from(Walker& owner, Walker& thief) {
    Lock lock(owner.mutex);
    for (std::size_t i = 0; i < owner.stack.size(); ++i) {
      Frame& f = *owner.stack[i];
      Lock frame_lock(f.mutex);
      if (f.next >= f.subdirs.size() || !f.dir.is_open()) continue;
      // The thief's output follows everything that the owner tells for the
      // subdirectory of this level that it is in.
      Segment* end = owner.current;
      for (std::size_t k = i + 1; k < owner.stack.size(); ++k) {
        if (Segment* r = owner.stack[k]->resume) {
          end = r;
          break;
        }
      }
      Task t{owner.stack[i], f.next++, output_.theft(end, f.resume, thief.spare)};
      ++f.openers;
      return t;
    }
    return std::nullopt;
  }

  const platform::FileSystem fs_;
  const BindSettings& settings_;
  BindEvents& events_;
  OrderedOutput output_;
  DirectoryBudget budget_;
  std::vector<std::unique_ptr<Walker>> walkers_;  // [0] is the calling thread
  std::vector<std::thread> threads_;
  // Set by the calling thread, before the workers start or between trees:
  std::string_view root_;
  std::size_t display_root_len_ = 0;
  bool pool_tried_ = false;
  bool pool_started_ = false;
  bool grow_stopped_ = false;  // a thread could not be started: no more are tried
  std::chrono::steady_clock::time_point grow_at_;
  double cpu_at_ = 0;  // the process's processor time at the last look

  std::atomic<unsigned> idle_{0};             // workers waiting for work
  std::atomic<std::uint64_t> generation_{0};  // grows with every frame published
  Mutex sched_mutex_;
  CondVar sched_cv_;
  bool stop_ CORVANE_GUARDED_BY(sched_mutex_) = false;
};

}  // namespace

struct TreeBinder::Impl {
  Impl(const platform::FileSystem& fs, BindSettings s, BindEvents& e) : settings(std::move(s)), engine(fs, settings, e) {}
  BindSettings settings;
  Engine engine;
};

TreeBinder::TreeBinder(const platform::FileSystem& fs, BindSettings settings, BindEvents& events)
    : impl_(std::make_unique<Impl>(fs, std::move(settings), events)) {}

TreeBinder::~TreeBinder() = default;

void TreeBinder::bind_tree(std::string_view root, std::size_t display_root_len) {
  impl_->engine.walk(root, display_root_len);
}

}  // namespace corvane
