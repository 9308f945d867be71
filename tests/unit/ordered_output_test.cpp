// The ordered output alone, on one thread: walkers that exist only as data
// take turns as a script says (steps, thefts, the telling of what is ready),
// using the output as the walk's scheduler does, and what is told must be
// the order of one thread's depth-first walk.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/event.hpp"
#include "engine/ordered_output.hpp"
#include "events.hpp"

namespace corvane {
namespace {

using Segment = OrderedOutput::Segment;

struct Tree {
  std::vector<std::vector<int>> kids;  // node 0 is the root
  std::vector<std::string> preorder() const {
    std::vector<std::string> out;
    visit(0, out);
    return out;
  }
  void visit(int n, std::vector<std::string>& out) const {
    out.push_back(std::to_string(n));
    for (int k : kids[n]) visit(k, out);
  }
};

// A walker as the scheduler keeps one: a stack of levels, each with its
// next subdirectory and its resume segment, and the segment it writes.
struct Level {
  int node;
  std::size_t next = 0;
  Segment* resume = nullptr;
};
struct ScriptWalker {
  std::vector<Level> stack;
  Segment* current = nullptr;
  EventLog log;
  bool busy = false;
};

class Script {
 public:
  Script(const Tree& tree, unsigned walkers, std::size_t limit = std::size_t{1} << 30)
      : tree_(tree), output_(limit), walkers_(walkers) {
    start(walkers_[0], 0, output_.begin_tree());
  }

  // Walker `w` takes one step: enters its next subdirectory, or leaves a
  // level that has none left. False when it has no work.
  bool step(unsigned w) {
    ScriptWalker& me = walkers_[w];
    if (!me.busy) return false;
    Level& top = me.stack.back();
    {
      Lock lock(output_.mutex());
      output_.move_on(me.current, top.resume);
    }
    if (top.next < tree_.kids[top.node].size()) {
      visit(me, tree_.kids[top.node][top.next++]);
    } else {
      me.stack.pop_back();
      if (me.stack.empty()) {
        output_.close(me.current);
        me.busy = false;
      }
    }
    return true;
  }

  // Idle walker `thief` takes the first unstarted subdirectory of the
  // shallowest level of `owner` that has one. False when there is none.
  bool steal(unsigned thief, unsigned owner) {
    ScriptWalker& t = walkers_[thief];
    ScriptWalker& o = walkers_[owner];
    if (t.busy || thief == owner) return false;
    for (std::size_t i = 0; i < o.stack.size(); ++i) {
      Level& l = o.stack[i];
      if (l.next >= tree_.kids[l.node].size()) continue;
      Segment* end = o.current;
      for (std::size_t k = i + 1; k < o.stack.size(); ++k)
        if (o.stack[k].resume) {
          end = o.stack[k].resume;
          break;
        }
      OrderedOutput::Spare spare;
      EXPECT_TRUE(OrderedOutput::reserve(spare));
      Segment* s = nullptr;
      {
        Lock lock(output_.mutex());
        s = output_.theft(end, l.resume, spare);
      }
      start(t, tree_.kids[l.node][l.next++], s);
      return true;
    }
    return false;
  }

  bool tell_ready() { return output_.tell_ready(told_); }
  bool busy(unsigned w) const { return walkers_[w].busy; }
  bool must_wait(unsigned w) { return output_.must_wait(walkers_[w].current); }
  OrderedOutput& output() { return output_; }
  std::vector<std::string> told() const { return told_.failed_paths(); }

 private:
  void start(ScriptWalker& w, int node, Segment* s) {
    w.busy = true;
    w.current = s;
    visit(w, node);
    if (w.stack.empty()) {
      output_.close(w.current);
      w.busy = false;
    }
  }
  void visit(ScriptWalker& w, int node) {
    w.log.tell(Event::failure(std::to_string(node), ""));
    output_.append(w.current, w.log);
    if (!tree_.kids[node].empty()) w.stack.push_back(Level{node});
  }

  const Tree& tree_;
  OrderedOutput output_;
  std::vector<ScriptWalker> walkers_;
  testing::RecordedEvents told_;
};

// R(0) holds A(1) and B(2); A holds A1(3) and A2(4); A1 holds A1x(5), B
// holds Bx(6).
Tree small_tree() { return Tree{{{1, 2}, {3, 4}, {6}, {5}, {}, {}, {}}}; }

TEST(OrderedOutput, TwoTheftsAreToldWhereOneThreadWouldTellThem) {
  const Tree tree = small_tree();
  // The owner is in A1 when a thief takes B from R and another A2 from A:
  // A2 belongs inside A, before B, although it was taken later. Each order
  // of finishing gives the same.
  for (int order = 0; order < 3; ++order) {
    Script s(tree, 3);
    ASSERT_TRUE(s.step(0));                      // R -> A
    ASSERT_TRUE(s.step(0));                      // A -> A1
    ASSERT_TRUE(s.steal(1, 0));                  // B, from R
    ASSERT_TRUE(s.steal(2, 0));                  // A2, from A
    EXPECT_FALSE(s.tell_ready());
    EXPECT_EQ(s.told(), (std::vector<std::string>{"0", "1", "3"})) << "told before the owner moved on";
    const std::vector<unsigned> finish = order == 0 ? std::vector<unsigned>{0, 1, 2}
                                         : order == 1 ? std::vector<unsigned>{2, 1, 0}
                                                      : std::vector<unsigned>{1, 0, 2};
    for (unsigned w : finish)
      while (s.step(w)) s.tell_ready();
    EXPECT_TRUE(s.tell_ready());
    EXPECT_EQ(s.told(), tree.preorder()) << "finishing order " << order;
  }
}

TEST(OrderedOutput, ScriptedInterleavingsTellOneThreadsOrder) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    Tree tree;
    tree.kids.emplace_back();
    const int nodes = 2 + static_cast<int>(rng() % 60);
    for (int n = 1; n < nodes; ++n) {
      // Deep chains and wide levels alike: a parent among the last few, or any.
      const int parent = rng() % 2 ? n - 1 - static_cast<int>(rng() % std::min(n, 3)) : static_cast<int>(rng() % n);
      tree.kids[parent].push_back(n);
      tree.kids.emplace_back();
    }
    const unsigned walkers = 2 + rng() % 4;
    Script s(tree, walkers);
    for (int moves = 0; moves < 100000; ++moves) {
      bool any = false;
      for (unsigned w = 0; w < walkers; ++w) any = any || s.busy(w);
      if (!any) break;
      const unsigned w = rng() % walkers;
      switch (rng() % 4) {
        case 0: s.steal(w, rng() % walkers); break;
        case 1: s.tell_ready(); break;
        default: s.step(w); break;
      }
    }
    EXPECT_TRUE(s.tell_ready()) << "seed " << seed << ": segments left open";
    ASSERT_EQ(s.told(), tree.preorder()) << "seed " << seed;
  }
}

// Packed events give back what was put, every field: a path repeated from
// the event before is kept once, and a log appended to another (as the
// ordered output appends each walker's) spells its first path again.
TEST(PackedEvents, WhatIsPutIsToldBackAndARepeatedPathIsKeptOnce) {
  const std::vector<Event> events = {
      Event::created("/d/MSSCCPRJ.SCC"),     Event::written("/d", "A.sln"),
      Event::written("/d", "B.sln"),         Event::done(FileOutcome::updated),
      Event::written("", "Root.sln"),        Event::written("", "Root2.sln"),
      Event::taken_over("/w/d/MSSCCPRJ.SCC", "A.sln", "\"other\"", "Other Project"),
      Event::failure("/w/d/MSSCCPRJ.SCC", "read-only"),
  };
  std::string all;
  std::size_t spelled = 0;
  for (int part = 0; part < 2; ++part) {
    EventLog log;
    for (const Event& e : events) log.tell(e);
    all += log.events.data;
    spelled = log.events.size();
  }
  // Each event packed alone, less each repeated path and its length byte.
  std::size_t alone = 0, repeated = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    EventLog one;
    one.tell(events[i]);
    alone += one.events.size();
    if (i > 0 && events[i].path == events[i - 1].path) repeated += events[i].path.size() + 1;
  }
  ASSERT_GT(repeated, 20u);
  EXPECT_EQ(spelled, alone - repeated) << "the repeated paths are kept once";
  struct Copy final : BindEvents {
    std::vector<std::string> got;
    void tell(const Event& e) override {
      got.push_back(std::to_string(static_cast<int>(e.kind)) + "/" + std::to_string(static_cast<int>(e.outcome)) +
                    "|" + std::string(e.path) + "|" + std::string(e.name) + "|" + std::string(e.value));
    }
  } told, want;
  for (int part = 0; part < 2; ++part)
    for (const Event& e : events) want.tell(e);
  tell_all(all, told);
  EXPECT_EQ(told.got, want.got);
}

TEST(OrderedOutput, OnlyTheHeadsWriterIsNeverHeldBack) {
  // A limit of one event held back: the owner, whose segment is the head,
  // always goes on; the thief goes on only while what is held is within
  // the limit, or once its segment is the head.
  const Tree tree = small_tree();
  // What one node's event holds back (node numbers of up to two digits).
  const std::size_t one_event = [] {
    EventLog l;
    l.tell(Event::failure("00", ""));
    return l.events.size();
  }();
  Script s(tree, 2, one_event);
  ASSERT_TRUE(s.step(0));      // R -> A
  ASSERT_TRUE(s.steal(1, 0));  // B: R, A and B are held
  EXPECT_FALSE(s.must_wait(0));
  EXPECT_TRUE(s.must_wait(1));
  s.tell_ready();  // R and A told: B alone is held
  EXPECT_FALSE(s.must_wait(1));
  ASSERT_TRUE(s.step(1));  // B -> Bx
  EXPECT_TRUE(s.must_wait(1));
  // The owner's five steps in A, as the head; the sixth moves it past A,
  // after B, and ends its walk.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(s.step(0));
    EXPECT_FALSE(s.must_wait(0)) << "step " << i;
  }
  ASSERT_TRUE(s.step(0));
  EXPECT_FALSE(s.busy(0));
  s.tell_ready();  // the owner's part, then B's segment is the head and told
  EXPECT_FALSE(s.must_wait(1));
  while (s.step(1)) {
  }
  EXPECT_TRUE(s.tell_ready());
  EXPECT_EQ(s.told(), tree.preorder());
}

}  // namespace
}  // namespace corvane
