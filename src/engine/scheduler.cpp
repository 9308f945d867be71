// The scheduler of the walk (Engine): the calling thread, a pool of workers
// started when a tree first offers work to share, theft and the end of a
// tree.
//
// The first root (and every root, with one job) is walked by the calling
// thread itself, depth first, one step (step.hpp: one directory's work)
// per directory; later roots are queued for the workers, and the calling
// thread takes them too while more wait than there are threads. A
// directory with two or more subdirectories to walk is published on the
// thread's stack of frames (frame.hpp); the first time one is, the pool is
// started (with jobs - 1 workers, as many as can be). An idle worker
// steals the first unstarted subdirectory of the shallowest frame of
// another thread that has one, and walks that subtree the same way. A
// chain or a single directory never publishes anything: it is walked on
// the calling thread alone, with its events told at once.
//
// What a worker tells goes into segments of the ordered output
// (ordered_output.hpp); the calling thread tells them to the events object
// in the order of one thread, and tells its own events at once whenever
// its segment is the head. A tree is done when the output holds no
// segment: each task's segment is linked before the task is handed out and
// closed when it ends. The directories held open are a budget
// (budget.hpp), and the way back up past closed ones is the climb
// (climb.hpp); when to start more threads is the growth rule (growth.hpp).
#include <algorithm>
#include <cassert>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "binding/would_write.hpp"
#include "engine/tree_binder.hpp"
#include "engine/budget.hpp"
#include "engine/climb.hpp"
#include "engine/frame.hpp"
#include "engine/growth.hpp"
#include "platform/lock.hpp"
#include "engine/ordered_output.hpp"
#include "engine/step.hpp"
#include "engine/trees.hpp"
#include "platform/process_services.hpp"

namespace corvane {

namespace {

using Segment = OrderedOutput::Segment;
using Slot = DirectoryBudget::Slot;

// How long an idle worker looks for work before it sleeps.
constexpr std::chrono::microseconds idle_spin{50};

unsigned most_jobs(const BindSettings& s) { return std::max(s.jobs, s.most_jobs); }

class Engine {
 public:
  Engine(const platform::FileSystem& fs, const BindSettings& settings, BindEvents& events)
      : fs_(fs),
        settings_(settings),
        events_(events),
        output_(settings.held_output_limit),
        // A directory is closed as soon as nothing more is opened through
        // it, on every system; past a budget only where a closed directory
        // can be opened again (not Windows, where handles are not scarce).
        budget_(settings.directory_budget == 0 || !platform::directories_have_budget()
                    ? 0
                    : std::max<std::size_t>(settings.directory_budget, 2 * std::size_t{most_jobs(settings)} + 1)) {
    walkers_.push_back(std::make_unique<Walker>(fs, settings));
  }

  ~Engine() {
    finish();
    {
      Lock lock(sched_mutex_);
      stop_ = true;
    }
    sched_cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // A root to walk: at once on the calling thread when it is the first or
  // the walk has one thread; otherwise queued for the workers (and the
  // calling thread), its tree a segment after the trees before.
  void add_root(std::string_view root, std::size_t display_root_len) {
    Walker& me = *walkers_[0];
    Task t;
    try {
      t.root.assign(root);
      t.segment = output_.begin_tree();
    } catch (const std::bad_alloc&) {
      finish();
      // A tree of its own, as a walked root's failure is told.
      events_.tell(Event::tree(root));
      events_.tell(Event::failure(root, out_of_memory_reason));
      return;
    }
    try {
      // With one job the trees are walked one after the other anyway.
      t.tree = &roots_.add_tree(root, settings_.jobs > 1);
    } catch (const std::bad_alloc&) {
      output_.close(t.segment);
      finish();
      // A tree of its own, as a walked root's failure is told.
      events_.tell(Event::tree(root));
      events_.tell(Event::failure(root, out_of_memory_reason));
      return;
    }
    t.display_root_len = display_root_len;
    if (!pool_tried_ && (settings_.jobs <= 1 || !root_walked_)) {
      // Every tree before it has ended: it waits for none.
      root_walked_ = true;
      RootQueue::started_at_once(*t.tree);
      run_here(me, std::move(t));
      if (!pool_started_) finish();
      return;
    }
    if (!pool_tried_) start_pool();
    if (!pool_started_) {
      RootQueue::started_at_once(*t.tree);
      run_here(me, std::move(t));
      finish();
      return;
    }
    const std::size_t ready = roots_.queue(std::move(t));
    // A root that waits for an earlier tree is walked by the worker that
    // ends that tree: nobody is woken for it. A worker that is awake takes
    // the next ready root when it is done with its own: one is woken only
    // while more roots are ready than are awake.
    if (ready == 0) {
      help(false);
      return;
    }
    generation_.fetch_add(1);
    const unsigned idle = idle_.load();
    if (idle > 0 && ready > threads_.size() - std::min<std::size_t>(idle, threads_.size())) {
      Lock lock(sched_mutex_);
      sched_cv_.notify_one();
    }
    help(false);
  }

  // Every tree added walked and told.
  void finish() { help(true); }

 private:
  bool is_caller(const Walker& w) const { return &w == walkers_[0].get(); }

  // Roots became ready: `wake` idle workers are woken to take them (a
  // worker that looks again sees them in any case).
  void roots_ready(std::size_t wake) {
    generation_.fetch_add(1);
    if (wake == 0 || idle_.load() == 0) return;
    Lock lock(sched_mutex_);
    for (std::size_t i = 0; i < wake; ++i) sched_cv_.notify_one();
  }

  // The calling thread between roots: steals work as the workers do (roots
  // too), tells their output as it comes, and now and then starts more;
  // until every tree is done (`all`), or else until no more roots are
  // ready than there are threads (roots that wait for an earlier tree do
  // not hold the next lines back). Its own work only while its telling keeps up:
  // the workers whose output waits for it would wait longer.
  void help(bool all) {
    Walker& me = *walkers_[0];
    for (;;) {
      if (!all && roots_.ready() <= settings_.jobs) break;
      if (output_.keeping_up(4)) {
        if (std::optional<Task> t = steal_once(me)) {
          run_here(me, std::move(*t));
          continue;
        }
      }
      if (output_.tell_for(events_, growth_period)) break;
      maybe_grow();
    }
    output_.tell_ready(events_);
  }

  // Before `w`, which writes `mine`, tells anything (a step, or a failure
  // of its own): where it tells, the calling thread at once when
  // everything before it is told.
  void begin_telling(Walker& w, Segment* mine) {
    flush_log(w, mine);
    if (!is_caller(w) || !pool_started_) {
      w.ctx.events = is_caller(w) ? &events_ : &w.ctx.log;
      return;
    }
    output_.tell_ready(events_);
    w.ctx.events = output_.is_empty_head(mine) ? &events_ : &w.ctx.log;
    maybe_grow();
  }

  // After it told: hands what it recorded to `mine`; a thread whose output is held
  // back too far waits (the calling thread tells output meanwhile).
  void end_telling(Walker& w, Segment* mine) {
    // What is left in the log after a failed allocation is handed on
    // before anything else is told or the thread moves to another segment
    // (flush_log).
    if (pool_started_ && !is_caller(w)) {
      try {
        output_.append_and_wait(mine, w.ctx.log);
      } catch (const std::bad_alloc&) {
        output_.wait_for_room(mine);
      }
      return;
    }
    if (w.ctx.events == &w.ctx.log) {
      try {
        output_.append(mine, w.ctx.log);
      } catch (const std::bad_alloc&) {
      }
    }
    if (pool_started_) output_.tell_until(events_, mine);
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

  // Reports `path` given up for want of memory, if even that fits.
  static void out_of_memory(Walker& w, std::string_view path) {
    try {
      w.ctx.events->tell(Event::failure(path, out_of_memory_reason));
    } catch (const std::bad_alloc&) {
    }
  }

  // One directory, paid for by `slot`: the step, with its output handed
  // on. Returns its frame, the directory open, unless there is nothing
  // more to do there.
  std::shared_ptr<Frame> enter(Walker& w, const StepTarget& target, Slot slot, std::size_t display_root_len,
                               Segment* mine) {
    begin_telling(w, mine);
    std::shared_ptr<Frame> f;
    try {
      f = w.new_frame();
    } catch (const std::bad_alloc&) {
      out_of_memory(w, target.parent ? std::string_view(target.parent->path()) : target.root);
      slot.give_back();
      end_telling(w, mine);
      return nullptr;
    }
    f->display_root_len = display_root_len;
    f->tree = w.tree;
    // Not published yet: nobody else sees the frame.
    const bool opened = walk_step(w.ctx, target, display_root_len, f->held.dir, f->subdirs);
    f->held.take_slot(std::move(slot));
    f->id = f->held.dir.id();
    f->kept_open = budget_.limited() && !f->id.checkable();
    end_telling(w, mine);
    if (opened) return f;
    w.leave(std::move(f));
    return nullptr;
  }

  // The subdirectory `entry` of `parent`, paid for by `slot`, entered
  // through the open parent, which closes with its last opening when it is
  // done with.
  std::shared_ptr<Frame> enter_subdirectory(Walker& w, Frame& parent, std::size_t entry, Slot slot,
                                            Segment* mine) {
    std::shared_ptr<Frame> f =
        enter(w, StepTarget{&parent.held.dir, &parent.subdirs, &parent.subdirs.entries[entry], {}},
              std::move(slot), parent.display_root_len, mine);
    opened_through(parent);
    return f;
  }

  // A subdirectory of `f` has been opened (or given up): a frame that its
  // owner has left, or that has none left to hand out and is neither its
  // owner's anchor nor kept open, closes with the last one.
  void opened_through(Frame& f) {
    Lock lock(f.mutex);
    f.end_opening();
    close_if_done(f, CloseAsk::opened_through);
  }

  // Goes on below `f`, just entered: a directory with subdirectories is
  // pushed onto the stack of `w`, where thieves may take from it; one
  // without stays open until the next move, the deepest one on the way
  // back up. Either is the anchor of the climb.
  void descend(Walker& w, Climb& climb, std::shared_ptr<Frame> f, Segment* mine) {
    if (f->subdirs.size() == 0) {
      climb.hold(std::move(f), true);
      return;
    }
    const bool shared = f->subdirs.size() >= 2;
    {
      // The anchor before thieves can see it (and close it with their last
      // opening through it).
      Lock lock(f->mutex);
      f->pinned = true;
    }
    try {
      Lock lock(w.mutex);
      w.stack.push_back(f);
      if (shared) w.offers.store(true, std::memory_order_release);
    } catch (const std::bad_alloc&) {
      begin_telling(w, mine);
      out_of_memory(w, f->held.dir.path());
      end_telling(w, mine);
      {
        // Never seen by a thief: it was not the anchor after all.
        Lock lock(f->mutex);
        f->pinned = false;
      }
      w.leave(std::move(f));
      return;
    }
    climb.hold(std::move(f), false);
    // One subdirectory is walked at once by its owner: nobody is woken.
    if (shared) publish();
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
    sampled_at_ = std::chrono::steady_clock::now();
    grow_at_ = sampled_at_ + growth_period;
  }

  // Starts up to `n` more workers; false once one could not be started.
  bool start_workers(std::size_t n) {
    const std::size_t last = std::min<std::size_t>({walkers_.size() - 1, threads_.capacity(), threads_.size() + n});
    while (threads_.size() < last) {
      if (platform::thread_start_refused()) return false;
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

  // The calling thread, now and then, with the default jobs: a sample for
  // the growth rule, and the threads it asks for.
  void maybe_grow() {
    const unsigned most = most_jobs(settings_);
    if (!pool_started_ || grow_stopped_ || threads_.size() + 1 >= most) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < grow_at_) return;
    GrowthSample sample;
    sample.wall_seconds = std::chrono::duration<double>(now - sampled_at_).count();
    sample.times_known = true;
    // Each worker from the sample after the one that first saw it.
    for (std::size_t i = 0; i < threads_.size(); ++i) {
      Walker& v = *walkers_[i + 1];
      const std::uint64_t id = v.thread_id.load();
      platform::ThreadTimes t;
      if (id == 0) continue;
      if (!platform::thread_times(id, t)) {
        sample.times_known = false;
        continue;
      }
      const std::uint64_t waited = v.own_wait_ns.load();
      if (v.sampled.seen) {
        ++sample.threads;
        sample.running_seconds += t.running - v.sampled.times.running;
        sample.runnable_seconds += t.runnable - v.sampled.times.runnable;
        sample.own_wait_seconds += static_cast<double>(waited - v.sampled.own_wait_ns) / 1e9;
      }
      v.sampled = Walker::Sampled{true, t, waited};
    }
    sample.walking = static_cast<unsigned>(threads_.size() + 1);
    sample.idle = idle_.load();
    sample.held_back = !output_.keeping_up(4);
    sampled_at_ = now;
    grow_at_ = now + growth_period;
    const unsigned add = threads_to_add(sample, most);
    if (add != 0 && !start_workers(add)) grow_stopped_ = true;
  }

  void work(Walker& w) {
    w.thread_id = platform::current_thread_id();
    own_wait_sink = &w.own_wait_ns;
    std::optional<Task> task = steal(w);
    while (task) {
      // The next root of a tree that this one's end let start, if any.
      std::optional<Task> next = run_task(w, std::move(*task));
      task = next ? std::move(next) : steal(w);
    }
  }

  void set_current(Walker& w, Segment* s) CORVANE_EXCLUDES(w.mutex) {
    Lock lock(w.mutex);
    w.current = s;
  }

  // The calling thread walks `task`; a root that its tree's end let start
  // goes to the workers, since the calling thread has lines to read.
  void run_here(Walker& me, Task task) {
    if (std::optional<Task> next = run_task(me, std::move(task))) {
      roots_.push_ready(std::move(*next));
      roots_ready(1);
    }
  }

  // Walks the subtree of `task` depth first, as one thread would. Returns
  // a root that the end of its tree let start, for this thread to walk
  // next.
  std::optional<Task> run_task(Walker& w, Task task) {
    Segment* mine = task.segment;
    assert(task.tree && task.tree->blockers.load() == 0 &&
           "a tree started before an earlier one that it overlaps ended");
    w.tree = task.tree;
    set_current(w, mine);
    Climb climb(w, budget_);
    std::shared_ptr<Frame> first;
    if (!task.parent) {
      Slot slot = task.slot ? std::move(task.slot) : make_room(w, budget_);
      first = enter(w, StepTarget{nullptr, nullptr, nullptr, task.root}, std::move(slot), task.display_root_len, mine);
    } else {
      // The thief took its place in the budget with the task.
      first = enter_subdirectory(w, *task.parent, task.entry, std::move(task.slot), mine);
      task.parent.reset();
    }
    if (first) descend(w, climb, std::move(first), mine);
    while (advance(w, climb, mine)) {
    }
    climb.let_go();
    flush_log(w, mine);
    set_current(w, nullptr);
    output_.close(mine);
    w.tree = nullptr;
    // One of the roots that the tree's end made ready this thread walks
    // next itself; the others are queued, and woken for.
    std::size_t queued = 0;
    std::optional<Task> next = roots_.task_ended(*task.tree, queued);
    if (queued != 0) roots_ready(queued);
    return next;
  }

  // Past the subdirectory of `top` that `w` was in: what was taken from
  // that level comes next, then the owner goes on in `mine`.
  void move_on(Walker& w, Frame& top, Segment*& mine) CORVANE_REQUIRES(w.mutex, top.mutex) {
    Lock lock(output_.mutex());
    output_.move_on(w.current, resume_of(w, top));
    mine = w.current;
  }

  // One move of `w` below the deepest frame of its stack: into its next
  // subdirectory (a step there), or back up past it. False once the stack
  // is empty.
  bool advance(Walker& w, Climb& climb, Segment*& mine) {
    std::shared_ptr<Frame> top;
    bool closed = false;
    bool remaining = false;
    flush_log(w, mine);
    {
      Lock lock(w.mutex);
      if (w.stack.empty()) return false;
      top = w.stack.back();
      Lock frame_lock(top->mutex);
      move_on(w, *top, mine);
      closed = !top->held.is_open();
      remaining = !top->handed_out();
      // Pinned as the anchor now, where it is seen open: a thief's last
      // opening through it would close it otherwise before the climb
      // holds it.
      if (!closed) top->pinned = true;
    }
    if (closed && remaining) {
      reopen(w, climb, top, mine);
      // Open again, it may be stolen from again.
      Lock lock(w.mutex);
      w.offers.store(true, std::memory_order_release);
    }
    else if (!closed) climb.hold(top, false);
    std::size_t entry = 0;
    bool done = false;
    flush_log(w, mine);
    {
      Lock lock(w.mutex);
      Lock frame_lock(top->mutex);
      // Again: a thief may have taken from this level meanwhile.
      move_on(w, *top, mine);
      if (!top->handed_out()) {
        entry = top->next++;
        top->begin_opening();
      } else {
        w.stack.pop_back();
        done = true;
      }
    }
    if (done) {
      climb.done_with(std::move(top));
      return true;
    }
    Slot slot = make_room(w, budget_);
    if (!slot) {
      no_room(w, *top, entry, mine);
      return true;
    }
    if (std::shared_ptr<Frame> child = enter_subdirectory(w, *top, entry, std::move(slot), mine))
      descend(w, climb, std::move(child), mine);
    return true;
  }

  // The subdirectory `entry` of `top` cannot be opened: no place is left
  // in the budget, and the directories above it that `w` holds are kept
  // open since they could not be checked when opened again.
  void no_room(Walker& w, Frame& top, std::size_t entry, Segment* mine) {
    begin_telling(w, mine);
    try {
      w.ctx.events->tell(Event::failure(platform::entry_path(top.held.dir, top.subdirs.name(top.subdirs.entries[entry])),
                            "no more directories may be held open, and those above it cannot be told from others "
                            "when opened again; it is left as it is"));
    } catch (const std::bad_alloc&) {
    }
    end_telling(w, mine);
    opened_through(top);
  }

  // Opens `top` again, which `w` closed past the budget; when that fails,
  // its remaining subdirectories are reported and left: nothing outside
  // the tree is entered.
  void reopen(Walker& w, Climb& climb, const std::shared_ptr<Frame>& top, Segment* mine) {
    begin_telling(w, mine);
    const std::string_view why = climb.reopen(top);
    if (!why.empty()) {
      {
        Lock lock(top->mutex);
        top->next = top->subdirs.size();
      }
      try {
        w.ctx.events->tell(Event::failure(top->held.dir.path(), why));
      } catch (const std::bad_alloc&) {
      }
    }
    end_telling(w, mine);
  }

  // Takes the first unstarted subdirectory of the shallowest frame that has
  // one, from any other thread; waits while there is none; nothing once
  // the run ends.
  std::optional<Task> steal(Walker& thief) {
    for (;;) {
      const std::uint64_t seen = generation_.load();
      if (std::optional<Task> t = steal_once(thief)) return t;
      if (work_came(seen)) continue;
      Lock lock(sched_mutex_);
      if (stop_) return std::nullopt;
      idle_.fetch_add(1);
      while (generation_.load() == seen && !stop_) sched_cv_.wait(sched_mutex_);
      idle_.fetch_sub(1);
      if (stop_) return std::nullopt;
    }
  }

  // An idle worker stays awake a moment before it sleeps, looking only at
  // the count of publications: roots come one client line at a time, each
  // a few microseconds of work, and a worker asleep costs the calling
  // thread a wake-up per root. True when something was published
  // meanwhile.
  bool work_came(std::uint64_t seen) const {
    const auto until = std::chrono::steady_clock::now() + idle_spin;
    for (;;) {
      for (int i = 0; i < 64; ++i) {
        if (generation_.load(std::memory_order_acquire) != seen) return true;
        cpu_relax();
      }
      if (std::chrono::steady_clock::now() >= until) return false;
    }
  }

  // One look at every other thread for work to take, without waiting.
  std::optional<Task> steal_once(Walker& thief) {
    if (!pool_started_ || !OrderedOutput::reserve(thief.spare)) return std::nullopt;
    // The directory a task opens first is taken from the budget with it;
    // past the budget nothing is stolen, and the owners walk on.
    Slot slot = budget_.try_take();
    if (!slot) return std::nullopt;
    // The next root that may start first (a look without a lock when none
    // is ready), then the walkers that offer work: only their locks are
    // taken.
    if (std::optional<Task> t = roots_.take()) {
      t->slot = std::move(slot);
      return t;
    }
    for (const std::unique_ptr<Walker>& v : walkers_) {
      if (v.get() == &thief || !v->offers.load(std::memory_order_acquire)) continue;
      if (std::optional<Task> t = steal_from(*v, thief)) {
        t->slot = std::move(slot);
        return t;
      }
    }
    slot.give_back();
    return std::nullopt;
  }

  std::optional<Task> steal_from(Walker& owner, Walker& thief) CORVANE_EXCLUDES(owner.mutex) {
    Lock lock(owner.mutex);
    for (std::size_t i = 0; i < owner.stack.size(); ++i) {
      Frame& f = *owner.stack[i];
      Lock frame_lock(f.mutex);
      if (f.handed_out() || !f.held.is_open()) continue;
      // The thief's output follows everything that the owner tells for the
      // subdirectory of this level that it is in.
      Segment* end = owner.current;
      for (std::size_t k = i + 1; k < owner.stack.size(); ++k) {
        if (Segment* r = resume_of(owner, *owner.stack[k])) {
          end = r;
          break;
        }
      }
      std::optional<Task> t(std::in_place);
      t->parent = owner.stack[i];
      t->tree = f.tree;
      RootQueue::task_begun(*f.tree);
      t->entry = f.next++;
      {
        Lock out(output_.mutex());
        t->segment = output_.theft(end, resume_of(owner, f), thief.spare);
      }
      f.begin_opening();
      return t;
    }
    // Nothing to take: thieves pass it by until it offers work again.
    owner.offers.store(false, std::memory_order_release);
    return std::nullopt;
  }

  const platform::FileSystem fs_;
  const BindSettings& settings_;
  BindEvents& events_;
  OrderedOutput output_;
  DirectoryBudget budget_;
  std::vector<std::unique_ptr<Walker>> walkers_;  // [0] is the calling thread
  std::vector<std::thread> threads_;
  // Set by the calling thread, before the workers start:
  bool root_walked_ = false;  // a root was walked before the pool was started
  bool pool_tried_ = false;
  bool pool_started_ = false;
  bool grow_stopped_ = false;  // a thread could not be started: no more are tried
  std::chrono::steady_clock::time_point grow_at_;     // the next sample
  std::chrono::steady_clock::time_point sampled_at_;  // the last one

  std::atomic<unsigned> idle_{0};             // workers waiting for work
  std::atomic<std::uint64_t> generation_{0};  // grows with every frame published
  Mutex sched_mutex_;
  CondVar sched_cv_;
  bool stop_ CORVANE_GUARDED_BY(sched_mutex_) = false;
  RootQueue roots_;  // the trees, and the roots added and not yet started
};

}  // namespace

struct TreeBinder::Impl {
  Impl(const platform::FileSystem& fs, BindSettings s, BindEvents& e)
      : settings(with_would_write(std::move(s), would_write)), engine(fs, settings, e) {}
  // A dry run or a check keeps what it would have written, for the trees
  // after it.
  static BindSettings with_would_write(BindSettings s, WouldWrite& w) {
    s.would_write = s.mode == Mode::write ? nullptr : &w;
    return s;
  }
  WouldWrite would_write;
  BindSettings settings;
  Engine engine;
};

TreeBinder::TreeBinder(const platform::FileSystem& fs, BindSettings settings, BindEvents& events)
    : impl_(std::make_unique<Impl>(fs, std::move(settings), events)) {}

TreeBinder::~TreeBinder() = default;

void TreeBinder::add_root(std::string_view root, std::size_t display_root_len) {
  impl_->engine.add_root(root, display_root_len);
}

void TreeBinder::finish() { impl_->engine.finish(); }

void TreeBinder::bind_tree(std::string_view root, std::size_t display_root_len) {
  add_root(root, display_root_len);
  finish();
}

}  // namespace corvane
