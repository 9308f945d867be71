// The interruption record on Windows: a table of slots, each the handle of
// a temporary file while its writer has it open and its path for as long
// as the name may hold the file. The console control handler runs on a
// thread of its own, so the record is read and changed under a lock, which
// is also the window in which temporary files are created: the handler
// takes it and keeps it, so that no writer starts another file before the
// process ends.
#include <windows.h>

#include "platform/fs.hpp"
#include "platform/interrupt.hpp"
#include "platform/process_services.hpp"

namespace corvane::platform {

namespace {

struct Slot {
  bool used = false;
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring path;
};

SRWLOCK record_lock = SRWLOCK_INIT;

// One temporary file per walking thread at most. Never destroyed: the
// handler may run while the process ends.
Slot* record() {
  static Slot* const slots = new Slot[max_jobs];
  return slots;
}

BOOL WINAPI on_console_event(DWORD) {
  // A file still open is marked for deletion through its own handle (which
  // has DELETE access; nobody else may delete it): it goes when the
  // process's handles close. One already closed is deleted by name.
  ::AcquireSRWLockExclusive(&record_lock);
  Slot* slots = record();
  for (unsigned i = 0; i < max_jobs; ++i) {
    if (!slots[i].used) continue;
    if (slots[i].handle != INVALID_HANDLE_VALUE) {
      FILE_DISPOSITION_INFO dispose{TRUE};
      ::SetFileInformationByHandle(slots[i].handle, FileDispositionInfo, &dispose, sizeof dispose);
    } else {
      ::DeleteFileW(slots[i].path.c_str());
    }
  }
  // Not handled: the next handler, the system's, ends the process.
  return FALSE;
}

}  // namespace

void install_interrupt_cleanup() {
  (void)record();
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

namespace detail {

CreationWindow::CreationWindow() { ::AcquireSRWLockExclusive(&record_lock); }

CreationWindow::~CreationWindow() { ::ReleaseSRWLockExclusive(&record_lock); }

bool InterruptSlot::set(std::intptr_t handle, const std::wstring& path) {
  clear_in_window();
  Slot* slots = record();
  for (unsigned i = 0; i < max_jobs; ++i) {
    if (slots[i].used) continue;
    slots[i].used = true;
    slots[i].handle = reinterpret_cast<HANDLE>(handle);
    slots[i].path.assign(path);
    index_ = static_cast<int>(i);
    return true;
  }
  return false;
}

bool InterruptSlot::close_handle(std::intptr_t& handle) {
  if (handle == -1) return true;
  CreationWindow window;
  const BOOL closed = ::CloseHandle(reinterpret_cast<HANDLE>(handle));
  const DWORD err = ::GetLastError();
  if (index_ >= 0) record()[index_].handle = INVALID_HANDLE_VALUE;
  handle = -1;
  ::SetLastError(err);
  return closed != 0;
}

void InterruptSlot::clear_in_window() {
  if (index_ < 0) return;
  Slot& slot = record()[index_];
  slot.used = false;
  slot.handle = INVALID_HANDLE_VALUE;
  index_ = -1;
}

void InterruptSlot::clear() {
  if (index_ < 0) return;
  CreationWindow window;
  clear_in_window();
}

}  // namespace detail

}  // namespace corvane::platform
