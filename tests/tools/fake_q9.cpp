// A stand-in for the version-control client in the end-to-end tests, built
// as "q9" (q9.exe on Windows). What it does comes from its environment:
//   FAKE_Q9_LOG     file to which each run appends "run", then one line
//                   "arg <argument>" per argument received, then (Windows)
//                   "cmdline <the raw command line>"
//   FAKE_Q9_OUTPUT  file whose bytes are printed on standard output as they are
//   FAKE_Q9_REPEAT  how many times that output is printed (default 1)
//   FAKE_Q9_AWAIT   a file: after the first copy of the output, wait until it
//                   exists before printing the rest (so that corvane must
//                   act on the first lines while the client still runs)
//   FAKE_Q9_STDERR  text printed on standard error
//   FAKE_Q9_STATUS  exit status (default 0), a number up to 4294967295
//   FAKE_Q9_LONG_LINE  a number N: a line of N bytes "x" (and its line feed)
//                   printed before the output, streamed, never held whole
//   FAKE_Q9_SIGNALS (POSIX) file to which it writes "SIGPIPE <action>" and
//                   "SIGXFSZ <action>", the action "default", "ignored" or
//                   "handled", as the process found them at its start
//   FAKE_Q9_STREAMS file to which it writes "stdin open", "stdout open" and
//                   "stderr open" (or "closed"), as it found its standard
//                   streams at its start (Windows: a handle that names a
//                   file, a pipe or a device)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#endif

namespace {

int give_up(const char* what, const char* name) {
  std::fprintf(stderr, "fake q9: %s %s\n", what, name);
  return 90;
}

bool read_whole(const char* name, std::string& bytes) {
  std::FILE* f = std::fopen(name, "rb");
  if (!f) return false;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool file_exists(const char* name) {
  std::FILE* f = std::fopen(name, "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

// Whether the standard stream `n` (0, 1, 2) has something behind it.
bool stream_open(int n) {
#ifdef _WIN32
  const HANDLE h = ::GetStdHandle(n == 0 ? STD_INPUT_HANDLE : n == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
#else
  return ::fcntl(n, F_GETFD) != -1;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* name = std::getenv("FAKE_Q9_STREAMS")) {
    std::string record;
    const char* names[] = {"stdin", "stdout", "stderr"};
    for (int n = 0; n < 3; ++n) record += std::string(names[n]) + (stream_open(n) ? " open\n" : " closed\n");
    std::FILE* f = std::fopen(name, "wb");
    if (!f) return give_up("cannot open", name);
    std::fwrite(record.data(), 1, record.size(), f);
    if (std::fclose(f) != 0) return give_up("cannot write", name);
  }
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (const char* log = std::getenv("FAKE_Q9_LOG")) {
    std::string record = "run\n";
    for (int i = 1; i < argc; ++i) record += "arg " + std::string(argv[i]) + "\n";
#ifdef _WIN32
    record += "cmdline " + std::string(GetCommandLineA()) + "\n";
#endif
    std::FILE* f = std::fopen(log, "ab");
    if (!f) return give_up("cannot open", log);
    std::fwrite(record.data(), 1, record.size(), f);
    if (std::fclose(f) != 0) return give_up("cannot write", log);
  }
#ifndef _WIN32
  if (const char* name = std::getenv("FAKE_Q9_SIGNALS")) {
    std::string record;
    for (const auto& [sig, sig_name] : {std::pair{SIGPIPE, "SIGPIPE"}, std::pair{SIGXFSZ, "SIGXFSZ"}}) {
      struct sigaction now {};
      ::sigaction(sig, nullptr, &now);
      const char* action = now.sa_handler == SIG_DFL ? "default" : now.sa_handler == SIG_IGN ? "ignored" : "handled";
      record += std::string(sig_name) + " " + action + "\n";
    }
    std::FILE* f = std::fopen(name, "wb");
    if (!f) return give_up("cannot open", name);
    std::fwrite(record.data(), 1, record.size(), f);
    if (std::fclose(f) != 0) return give_up("cannot write", name);
  }
#endif
  if (const char* text = std::getenv("FAKE_Q9_STDERR")) {
    std::fputs(text, stderr);
    std::fflush(stderr);
  }
  std::string output;
  if (const char* name = std::getenv("FAKE_Q9_OUTPUT")) {
    if (!read_whole(name, output)) return give_up("cannot read", name);
  }
  if (const char* n = std::getenv("FAKE_Q9_LONG_LINE")) {
    const std::string chunk(1 << 16, 'x');
    for (long long left = std::strtoll(n, nullptr, 10); left > 0; left -= static_cast<long long>(chunk.size())) {
      const std::size_t bytes = left < static_cast<long long>(chunk.size()) ? static_cast<std::size_t>(left) : chunk.size();
      if (std::fwrite(chunk.data(), 1, bytes, stdout) != bytes) return 91;
    }
    if (std::fputc('\n', stdout) == EOF) return 91;
  }
  long repeat = 1;
  if (const char* r = std::getenv("FAKE_Q9_REPEAT")) repeat = std::strtol(r, nullptr, 10);
  const char* await = std::getenv("FAKE_Q9_AWAIT");
  for (long i = 0; i < repeat; ++i) {
    if (std::fwrite(output.data(), 1, output.size(), stdout) != output.size()) return 91;
    if (i == 0 && await) {
      if (std::fflush(stdout) != 0) return 91;
      // Bounded, so that a reader that waits for the end of the output fails
      // the test instead of hanging it.
      for (int tries = 0; !file_exists(await); ++tries) {
        if (tries == 6000) return give_up("gave up waiting for", await);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  if (std::fflush(stdout) != 0) return 91;
  const char* status = std::getenv("FAKE_Q9_STATUS");
  // Windows: a status such as 3221225477 (0xC0000005) ends the process as
  // the exception of that status would.
  return status ? static_cast<int>(std::strtoul(status, nullptr, 10)) : 0;
}
