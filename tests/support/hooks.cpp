/*
 * Each class here answers before(), where true makes the operation fail: by its count, by a chosen
 * path, or never, when stored callbacks run instead. The counter, the callback lists and the
 * random generator change only under a mutex.
 */
#include "hooks.hpp"

#include <chrono>
#include <thread>

namespace corvane::testing {

bool Countdown::before(Op op, std::string_view path) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++calls;
  // calls is at least 1 here, so a fail_at of 0 never matches; with 3, the third call fails and
  // the fourth passes again.
  if (calls != fail_at) return false;
  failed_op = platform::op_name(op);
  failed_path.assign(path);
  return true;
}

void Meddler::at(Op op, std::string path, std::function<void()> act) {
  std::lock_guard<std::mutex> lock(lock_);
  actions_.push_back(Action{op, std::move(path), std::move(act), false});
}

void Meddler::at_every(Op op, std::function<void(std::string_view)> act) {
  std::lock_guard<std::mutex> lock(lock_);
  every_.push_back(Every{op, std::move(act)});
}

bool Meddler::before(Op op, std::string_view path) {
  // Held while the callbacks run, so a callback must not call this object's methods: the mutex is
  // not recursive.
  std::lock_guard<std::mutex> lock(lock_);
  for (Action& a : actions_) {
    if (a.done || a.op != op || a.path != path) continue;
    a.done = true;
    a.act();
  }
  for (Every& e : every_)
    if (e.op == op) e.act(path);
  return false;
}

std::vector<std::string> Meddler::not_done() const {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<std::string> left;
  for (const Action& a : actions_)
    if (!a.done) left.push_back(std::string(platform::op_name(a.op)) + " of " + a.path);
  return left;
}

bool ShuffledListings::before(Op op, std::string_view path) {
  int micros;
  {
    // Only the draw is locked; sleeping outside the lock lets listings on several threads overlap.
    std::lock_guard<std::mutex> lock(mutex_);
    micros = static_cast<int>(rng_() % 400);
  }
  if (op == Op::list) std::this_thread::sleep_for(std::chrono::microseconds(micros));
  for (const std::string& f : fail_paths)
    if (path == f && (op == Op::list || op == Op::open)) return true;
  return false;
}

}  // namespace corvane::testing
