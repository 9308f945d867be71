// Times corvane's binder over a tree whose every directory listing takes a
// set time, as it may on a network share or a slow disk. The delay comes
// from a decorator of the file-system seam that exists only here: a fault
// injector that makes each "list" operation wait and fails none. The binder
// runs in check mode (it changes nothing), once per round for each number
// of jobs, in an order shuffled afresh each round, each run in a child
// process of its own so that its peak memory is measured alone.
//
//   corvane_latency DIR [--delay-us N] [--wait auto|sleep|spin]
//                   [--jobs N,N,...] [--rounds N] [--warmup N]
//
//   --delay-us N  the time each listing takes (default 200)
//   --wait        how the delay is spent: "sleep" (sleep_for the delay),
//                 "spin" (busy-wait on the steady clock, a processor per
//                 waiting thread), or "auto" (default): sleep_for, asked
//                 for less than the delay by its measured overshoot when
//                 plain sleep_for overshoots by more than 5%, and the
//                 busy-wait when even that misses the delay by more than 5%
//   --jobs        the numbers of walking threads to time, "default" for
//                 what corvane takes by default (the hardware threads, at
//                 most 16); default 1,2,4,8,default,16,64
//
// DIR should be bound already (a corvane run over it), so that the check
// finds nothing to report; what it finds is counted and printed.
//
// Prints the calibration of the wait, then one line per number of jobs in
// the format of corvane_bench_timer, with the listings of one run and the
// mean time that a listing actually waited:
//   wait METHOD delay_us X asked_us X sleep_for_us X calibrated_us X
//   jobs default N
//   case NAME runs N median_ms X min_ms X max_ms X q1_ms X q3_ms X jobs N lists X waited_us X events X
//        maxrss_kib X
// the fixed number of jobs of the lowest median and the default's time
// against it, and one ratio per number of jobs against one job, round by
// round:
//   best NAME
//   ratio default-vs-best median X min X max X
//   ratio NAME median X min X max X
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "stats.hpp"

#include "engine/tree_binder.hpp"
#include "engine/jobs.hpp"
#include "platform/hooks.hpp"
#include "platform/fs.hpp"
#include "platform/process_services.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::nanoseconds;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "corvane_latency: %s\n", what.c_str());
  std::exit(1);
}

enum class Wait { sleep, spin };

// The delaying decorator: every listing waits, nothing fails. Called from
// every walking thread at once; it keeps only atomic counts.
class ListingDelay final : public corvane::platform::Hooks {
 public:
  ListingDelay(Wait wait, nanoseconds delay, nanoseconds asked) : wait_(wait), delay_(delay), asked_(asked) {}

  bool before(corvane::platform::Op op, std::string_view /*path*/) override {
    if (op != corvane::platform::Op::list) return false;
    const Clock::time_point start = Clock::now();
    if (wait_ == Wait::sleep) {
      std::this_thread::sleep_for(asked_);
    } else {
      while (Clock::now() - start < delay_) {
      }
    }
    const auto waited = std::chrono::duration_cast<nanoseconds>(Clock::now() - start).count();
    lists.fetch_add(1, std::memory_order_relaxed);
    waited_ns.fetch_add(waited, std::memory_order_relaxed);
    return false;
  }

  std::atomic<long> lists{0};
  std::atomic<std::int64_t> waited_ns{0};

 private:
  Wait wait_;
  nanoseconds delay_;
  nanoseconds asked_;
};

// Counts what the binder tells; keeps the first failure.
class CountingEvents final : public corvane::BindEvents {
 public:
  long events = 0;
  long failures = 0;
  std::string first_failure;

  void tell(const corvane::Event& e) override {
    if (!corvane::info(e.kind).line) return;
    ++events;
    if (e.kind == corvane::EventKind::failure && failures++ == 0)
      first_failure = std::string(e.path) + ": " + std::string(e.name);
  }
};

// The mean time that sleep_for(asked) takes, in microseconds.
double mean_sleep_us(nanoseconds asked, int samples) {
  double total = 0;
  for (int i = 0; i < samples; ++i) {
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(asked);
    total += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  }
  return total / samples;
}

long to_long(const char* s) {
  const std::optional<long> v = corvane::bench::parse_count(s);
  if (!v) die(std::string("bad number: ") + s);
  return *v;
}

// What corvane itself takes: the asked-for jobs, or (0) its default.
corvane::BindSettings jobs_settings(unsigned asked) {
  corvane::BindSettings s;
  corvane::choose_jobs(s, asked);
  return s;
}

struct Case {
  std::string name;
  unsigned asked = 0;  // 0: the default
  unsigned jobs = 1;
  std::vector<double> ms;
  long lists = -1;
  std::int64_t waited_ns = 0;
  long listed_total = 0;
  long events = 0;
  long maxrss_kib = 0;
};

// What a run in a child process sends back.
struct RunResult {
  double ms;
  long lists;
  std::int64_t waited_ns;
  long events;
  long failures;
  char first_failure[512];
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr,
                 "usage: corvane_latency DIR [--delay-us N] [--wait auto|sleep|spin] [--jobs N,N,...]\n"
                 "                       [--rounds N] [--warmup N]\n");
    return 2;
  }
  // As the program's entry does: more walking threads fit.
  corvane::platform::raise_descriptor_limit();
  const std::string root = argv[1];
  long delay_us = 200, rounds = 10, warmup = 1;
  std::string wait_arg = "auto", jobs_arg = "1,2,4,8,default,16,64";
  for (int i = 2; i < argc; i += 2) {
    const std::string_view opt = argv[i];
    if (i + 1 >= argc) die("missing value for " + std::string(opt));
    if (opt == "--delay-us") delay_us = to_long(argv[i + 1]);
    else if (opt == "--wait") wait_arg = argv[i + 1];
    else if (opt == "--jobs") jobs_arg = argv[i + 1];
    else if (opt == "--rounds") rounds = to_long(argv[i + 1]);
    else if (opt == "--warmup") warmup = to_long(argv[i + 1]);
    else die("unknown option " + std::string(opt));
  }
  if (rounds < 1) die("--rounds must be at least 1");
  if (wait_arg != "auto" && wait_arg != "sleep" && wait_arg != "spin") die("--wait takes auto, sleep or spin");

  // The cases, in the order given; "1" first among them for the ratios.
  std::vector<Case> cases;
  for (std::size_t at = 0; at <= jobs_arg.size();) {
    std::size_t comma = jobs_arg.find(',', at);
    if (comma == std::string::npos) comma = jobs_arg.size();
    const std::string item = jobs_arg.substr(at, comma - at);
    at = comma + 1;
    Case c;
    if (item == "default") {
      c.name = "default";
    } else {
      const long n = to_long(item.c_str());
      if (n < 1 || n > 256) die("jobs must be from 1 to 256: " + item);
      c.name = "j" + item;
      c.asked = static_cast<unsigned>(n);
    }
    // As corvane does: fewer threads when the process may not hold their
    // open directories.
    c.jobs = jobs_settings(c.asked).jobs;
    if (c.asked != 0 && c.jobs != c.asked)
      std::fprintf(stderr, "corvane_latency: %s: %u jobs usable\n", c.name.c_str(), c.jobs);
    cases.push_back(std::move(c));
  }
  std::size_t one = cases.size();
  for (std::size_t k = 0; k < cases.size(); ++k)
    if (cases[k].name == "j1") one = k;

  // How the delay is spent.
  const nanoseconds delay = microseconds(delay_us);
  Wait wait = wait_arg == "spin" ? Wait::spin : Wait::sleep;
  nanoseconds asked = delay;
  const double plain_us = mean_sleep_us(delay, 300);
  double calibrated_us = plain_us;
  const double tolerance = 0.05 * static_cast<double>(delay_us);
  std::string method = wait == Wait::spin ? "spin" : "sleep_for";
  if (wait_arg == "auto" && plain_us - static_cast<double>(delay_us) > tolerance) {
    // Ask for less by the overshoot, a few times over, until the mean fits.
    for (int i = 0; i < 4; ++i) {
      const double off = calibrated_us - static_cast<double>(delay_us);
      asked -= std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double, std::micro>(off));
      if (asked < nanoseconds(0)) asked = nanoseconds(0);
      calibrated_us = mean_sleep_us(asked, 300);
      if (std::abs(calibrated_us - static_cast<double>(delay_us)) <= tolerance / 2) break;
    }
    if (std::abs(calibrated_us - static_cast<double>(delay_us)) <= tolerance) {
      method = "sleep_for-shortened";
    } else {
      wait = Wait::spin;
      method = "spin";
      asked = delay;
    }
  }
  std::printf("wait %s delay_us %ld asked_us %.1f sleep_for_us %.1f calibrated_us %.1f\n", method.c_str(), delay_us,
              std::chrono::duration<double, std::micro>(asked).count(), plain_us,
              wait == Wait::spin ? static_cast<double>(delay_us) : calibrated_us);
  std::printf("jobs default %u\n", jobs_settings(0).jobs);
  std::fflush(stdout);

  corvane::BindSettings settings;
  settings.aux_path_value = "\"Q9SCC#bench:1666##bench##bench-ws\"";
  settings.mode = corvane::Mode::check;

  const std::size_t n = cases.size();
  std::vector<std::size_t> order(n);
  for (std::size_t k = 0; k < n; ++k) order[k] = k;
  std::uint64_t seed = 0x1a7e;
  auto next = [&seed] {  // splitmix64
    std::uint64_t z = (seed += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  };
  long lists = -1;
  for (long r = 0; r < warmup + rounds; ++r) {
    for (std::size_t k = n; k > 1; --k) std::swap(order[k - 1], order[next() % k]);
    for (std::size_t k = 0; k < n; ++k) {
      Case& c = cases[order[k]];
      // Each run in a child process of its own, so that its peak memory is
      // its own; the parent starts no thread.
      int fds[2];
      if (::pipe(fds) != 0) die(std::string("pipe: ") + std::strerror(errno));
      std::fflush(nullptr);
      const pid_t pid = ::fork();
      if (pid < 0) die(std::string("fork: ") + std::strerror(errno));
      if (pid == 0) {
        ::close(fds[0]);
        RunResult out{};
        ListingDelay delayer(wait, delay, asked);
        corvane::platform::FileSystem fs(&delayer);
        CountingEvents events;
        corvane::BindSettings s = settings;
        corvane::choose_jobs(s, c.asked);
        const Clock::time_point start = Clock::now();
        {
          corvane::TreeBinder binder(fs, std::move(s), events);
          binder.bind_tree(root, root.size());
        }
        out.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        out.lists = delayer.lists.load();
        out.waited_ns = delayer.waited_ns.load();
        out.events = events.events;
        out.failures = events.failures;
        std::snprintf(out.first_failure, sizeof out.first_failure, "%s", events.first_failure.c_str());
        const bool sent = ::write(fds[1], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
        ::_exit(sent ? 0 : 1);
      }
      ::close(fds[1]);
      RunResult got{};
      const ssize_t read_bytes = ::read(fds[0], &got, sizeof got);
      ::close(fds[0]);
      int status = 0;
      rusage ru{};
      if (::wait4(pid, &status, 0, &ru) < 0) die(std::string("wait4: ") + std::strerror(errno));
      if (read_bytes != static_cast<ssize_t>(sizeof got) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die(c.name + ": the run ended without its figures (status " + std::to_string(status) + ")");
      c.maxrss_kib = std::max(c.maxrss_kib, static_cast<long>(ru.ru_maxrss));
      if (got.failures != 0) die(c.name + ": " + std::to_string(got.failures) + " failures, the first " +
                                 got.first_failure);
      const long listed = got.lists;
      if (lists < 0) lists = listed;
      if (listed != lists || listed == 0)
        die(c.name + ": listed " + std::to_string(listed) + " directories, another run " + std::to_string(lists));
      c.events = std::max(c.events, got.events);
      if (r >= warmup) {
        c.ms.push_back(got.ms);
        c.lists = listed;
        c.listed_total += listed;
        c.waited_ns += got.waited_ns;
      }
    }
    std::fprintf(stderr, "\rround %ld/%ld", r + 1, warmup + rounds);
  }
  std::fprintf(stderr, "\n");

  for (const Case& c : cases) {
    std::printf(
        "case %s runs %zu median_ms %.3f min_ms %.3f max_ms %.3f q1_ms %.3f q3_ms %.3f jobs %u lists %ld waited_us "
        "%.1f events %ld maxrss_kib %ld\n",
        c.name.c_str(), c.ms.size(), corvane::bench::quantile(c.ms, 0.5), corvane::bench::quantile(c.ms, 0), corvane::bench::quantile(c.ms, 1), corvane::bench::quantile(c.ms, 0.25),
        corvane::bench::quantile(c.ms, 0.75), c.jobs, c.lists, static_cast<double>(c.waited_ns) / 1e3 / static_cast<double>(c.listed_total),
        c.events, c.maxrss_kib);
  }
  // The fixed number of jobs of the lowest median, and the default's time
  // against it, round by round.
  std::size_t best = n, dflt = n;
  for (std::size_t k = 0; k < n; ++k) {
    if (cases[k].name == "default") dflt = k;
    else if (best == n || corvane::bench::quantile(cases[k].ms, 0.5) < corvane::bench::quantile(cases[best].ms, 0.5))
      best = k;
  }
  if (best < n) std::printf("best %s\n", cases[best].name.c_str());
  if (best < n && dflt < n) {
    std::vector<double> v;
    for (std::size_t r = 0; r < static_cast<std::size_t>(rounds); ++r) v.push_back(cases[dflt].ms[r] / cases[best].ms[r]);
    std::printf("ratio default-vs-best median %.3f min %.3f max %.3f\n", corvane::bench::quantile(v, 0.5),
                corvane::bench::quantile(v, 0), corvane::bench::quantile(v, 1));
  }
  if (one < n) {
    for (std::size_t k = 0; k < n; ++k) {
      if (k == one) continue;
      std::vector<double> v;
      for (std::size_t r = 0; r < static_cast<std::size_t>(rounds); ++r) v.push_back(cases[k].ms[r] / cases[one].ms[r]);
      std::printf("ratio %s-vs-j1 median %.3f min %.3f max %.3f\n", cases[k].name.c_str(), corvane::bench::quantile(v, 0.5),
                  corvane::bench::quantile(v, 0), corvane::bench::quantile(v, 1));
    }
  }
  return 0;
}
