// The run's output to a pipe: progress reaches the reader while the run
// goes on, not only when a buffer fills or the run ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "platform/fs.hpp"
#include "platform/hooks.hpp"
#include "run/run.hpp"
#include "support.hpp"

namespace corvane {
namespace {

int make_pipe(int fds[2]) {
#ifdef _WIN32
  return ::_pipe(fds, 1 << 16, _O_BINARY);
#else
  return ::pipe(fds);
#endif
}

long read_fd(int fd, char* buf, unsigned size) {
#ifdef _WIN32
  return ::_read(fd, buf, size);
#else
  return static_cast<long>(::read(fd, buf, size));
#endif
}

// What the reader of the pipe has seen so far.
struct Seen {
  std::mutex mutex;
  std::condition_variable grew;
  std::string text;
  bool ended = false;
};

// Holds the listing of the directory whose path ends in `slow` until the
// reader has seen `awaited`: a walk that stays there as long as its output
// does not arrive. Bounded, so that output that never comes fails the test
// instead of hanging it.
class SlowListing : public platform::Hooks {
 public:
  SlowListing(Seen& seen, std::string slow, std::string awaited)
      : seen_(seen), slow_(std::move(slow)), awaited_(std::move(awaited)) {}
  bool before(platform::Op op, std::string_view path) override {
    if (op != platform::Op::list || !path.ends_with(slow_)) return false;
    std::unique_lock<std::mutex> lock(seen_.mutex);
    arrived = seen_.grew.wait_for(lock, std::chrono::seconds(60),
                                  [&] { return seen_.text.find(awaited_) != std::string::npos; });
    return false;
  }
  bool arrived = false;

 private:
  Seen& seen_;
  std::string slow_;
  std::string awaited_;
};

TEST(ConsoleEvents, ProgressToAPipeArrivesWhileTheTreeIsStillBeingWalked) {
  testing::ScratchDir root{"console-events"};
  testing::write_file(root / "App.sln", "");
  testing::write_file(root / "slow" / "Lib.vcproj", "");
  int fds[2];
  ASSERT_EQ(make_pipe(fds), 0);
#ifdef _WIN32
  std::FILE* out = ::_fdopen(fds[1], "wb");
#else
  std::FILE* out = ::fdopen(fds[1], "wb");
#endif
  ASSERT_NE(out, nullptr);
  // Buffered as standard output is when it is a pipe: far more than the
  // lines of this tree.
  std::setvbuf(out, nullptr, _IOFBF, 1 << 16);
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);

  Seen seen;
  std::thread reader([&] {
    char buf[4096];
    for (long n; (n = read_fd(fds[0], buf, sizeof buf)) > 0;) {
      std::lock_guard<std::mutex> lock(seen.mutex);
      seen.text.append(buf, static_cast<std::size_t>(n));
      seen.grew.notify_all();
    }
    std::lock_guard<std::mutex> lock(seen.mutex);
    seen.ended = true;
  });
  // The root's binding is told before its subdirectory is listed; the
  // subdirectory's listing waits for that line.
  SlowListing hooks(seen, std::string(1, platform::path_separator) + "slow", "Writing binding for: ");
  const platform::FileSystem fs(&hooks);
  const int status = run({"-j1", "p", "u", "c", root.path().string()}, Streams{out, err}, fs);
  std::fclose(out);
  reader.join();
  EXPECT_EQ(status, 0) << testing::read_stream(err);
  std::fclose(err);
  EXPECT_TRUE(hooks.arrived) << "the first progress line had not reached the pipe while the walk waited";
  const std::string sep(1, platform::path_separator);
  EXPECT_EQ(seen.text, "Creating new binding file: ." + sep + "MSSCCPRJ.SCC\nWriting binding for: ." + sep +
                           "App.sln\nCreating new binding file: ." + sep + "slow" + sep +
                           "MSSCCPRJ.SCC\nWriting binding for: ." + sep + "slow" + sep +
                           "Lib.vcproj\nSummary: 2 binding files created, 0 updated, 0 already current; 0 errors\n");
}

}  // namespace
}  // namespace corvane
