// stream_launcher.exe STREAM HOW PROGRAM [ARG ...]
//
// Starts PROGRAM (a path) with ARGs as a Windows parent can start a child
// without one of its standard streams: STREAM is "in", "out" or "err", and
// HOW is "none" (no handle, NULL), "invalid" (INVALID_HANDLE_VALUE) or
// "stale" (the value of a handle that this process opened and closed again,
// which names nothing in the child). The other two streams are this
// process's own. Waits for the child and exits with its status; 100 when it
// cannot be started, 1 for a wrong command line.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// One argument as the child's C runtime splits its command line.
void append_quoted(std::wstring& line, const wchar_t* arg) {
  if (!line.empty()) line += L' ';
  if (*arg != L'\0' && std::wcspbrk(arg, L" \t\"") == nullptr) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t* p = arg; *p; ++p) {
    if (*p == L'\\') {
      ++backslashes;
      continue;
    }
    if (*p == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += *p;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 4) {
    std::fputs("usage: stream_launcher in|out|err none|invalid|stale PROGRAM [ARG ...]\n", stderr);
    return 1;
  }
  const std::wstring stream = argv[1], how = argv[2];
  HANDLE missing = nullptr;
  if (how == L"invalid") {
    missing = INVALID_HANDLE_VALUE;
  } else if (how == L"stale") {
    // A handle value that no handle holds any more; the child gets the
    // value, not a handle.
    missing = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::CloseHandle(missing);
  } else if (how != L"none") {
    std::fputs("stream_launcher: HOW is none, invalid or stale\n", stderr);
    return 1;
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  // This process's own streams reach the child only as inheritable handles.
  for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  if (stream == L"in") si.hStdInput = missing;
  else if (stream == L"out") si.hStdOutput = missing;
  else if (stream == L"err") si.hStdError = missing;
  else {
    std::fputs("stream_launcher: STREAM is in, out or err\n", stderr);
    return 1;
  }
  std::wstring line;
  for (int i = 3; i < argc; ++i) append_quoted(line, argv[i]);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(argv[3], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "stream_launcher: cannot start the program: error %lu\n", ::GetLastError());
    return 100;
  }
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 100;
  ::GetExitCodeProcess(pi.hProcess, &status);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return static_cast<int>(status);
}
