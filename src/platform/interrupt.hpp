// The interruption record: the temporary files that replacements are
// writing, which an interruption of the process removes before the process
// ends as the interruption would have ended it; a binding file is never
// touched. The record, the window in which files are created and the
// handler (installed by install_interrupt_cleanup, process_services.hpp) are one module
// per operating system (interrupt_posix.cpp, interrupt_win32.cpp). For the
// platform's file-system sources only.
#pragma once

#ifndef _WIN32
#include <signal.h>
#endif

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::platform {

namespace detail {

// While one lives, an interruption that begins waits for it to end before
// it looks at the record, so that every file that exists once it looks is
// in the record. A file's name (POSIX) or the file (Windows) comes into
// being only inside one, after its slot is set. POSIX: the thread's SIGINT,
// SIGTERM and SIGHUP are blocked meanwhile, so that the handler never waits for
// the thread it runs on. Windows: the record's lock is held.
class CreationWindow {
 public:
  CreationWindow();
  ~CreationWindow();
  CreationWindow(const CreationWindow&) = delete;
  CreationWindow& operator=(const CreationWindow&) = delete;

  // An interruption has begun: nothing may be created any more.
  bool closed() const { return closed_; }

 private:
  bool closed_ = false;
#ifndef _WIN32
  sigset_t old_mask_;  // the thread's signal mask before
#endif
};

// One temporary file's entry in the record, cleared when it is destroyed.
// Move-only. There are as many slots as walking threads may be (max_jobs).
class InterruptSlot {
 public:
  InterruptSlot() = default;
  ~InterruptSlot() { clear(); }
  InterruptSlot(InterruptSlot&& other) noexcept : index_(other.index_) { other.index_ = -1; }
  InterruptSlot& operator=(InterruptSlot&& other) noexcept {
    if (this != &other) {
      clear();
      index_ = other.index_;
      other.index_ = -1;
    }
    return *this;
  }
  InterruptSlot(const InterruptSlot&) = delete;
  InterruptSlot& operator=(const InterruptSlot&) = delete;

#ifdef _WIN32
  // Inside a CreationWindow: the open file `handle`, named by `path`.
  // False when no slot is free (the file then goes unrecorded).
  bool set(std::intptr_t handle, const std::wstring& path);
  // Closes the file's handle; from then on an interruption deletes it by
  // its path. Returns CloseHandle's result, the error kept.
  bool close_handle(std::intptr_t& handle);
  // Inside a CreationWindow: out of the record, the lock already held.
  void clear_in_window();
#else
  // Inside a CreationWindow: the file `name` of the directory `dir_fd`.
  // False when no slot is free or the name is too long for one.
  bool set(int dir_fd, std::string_view name);
#endif
  // Out of the record. POSIX: before the file is closed (once closed, its
  // name may belong to another run's file), and after it is renamed into
  // the binding file's place (the slot then names a temporary name that is
  // gone). Windows: after its handle is closed (close_handle: the record
  // holds its path until then); a rename clears the slot inside the
  // rename's own window (clear_in_window).
  void clear();

 private:
  int index_ = -1;
};

}  // namespace detail

}  // namespace corvane::platform
