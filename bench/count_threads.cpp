// Counts the threads that a program starts: preloaded (LD_PRELOAD) into
// it, it wraps pthread_create and, when the program ends, appends the
// number of threads started to the file that CORVANE_COUNT_THREADS_TO
// names. For bench/run.sh, which reports the threads that corvane starts
// on each shape of tree.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<long> started{0};

struct Report {
  ~Report() {
    const char* to = std::getenv("CORVANE_COUNT_THREADS_TO");
    if (!to) return;
    if (std::FILE* f = std::fopen(to, "a")) {
      std::fprintf(f, "%ld\n", started.load());
      std::fclose(f);
    }
  }
} report;

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  static const Create real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  const int r = real(thread, attr, start, arg);
  if (r == 0) started.fetch_add(1);
  return r;
}
