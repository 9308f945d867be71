// The client and its pipe on Windows.
#include "platform/process.hpp"
#include "platform/fs_detail.hpp"
#include "platform/wide_win32.hpp"

#include <windows.h>

#include <cstdio>

namespace corvane::platform {

namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t from_handle(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

Status from_error(const char* what, DWORD err) { return fail(Errc::other, std::string(what) + detail::system_error_text(err)); }

// The directory of corvane's own executable, or nothing when it cannot be had.
// Paths here are UTF-8, as everywhere inside corvane.
std::string own_directory() {
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
    if (n == 0) return {};
    if (n < wide.size()) {
      wide.resize(n);
      break;
    }
    wide.resize(wide.size() * 2);  // truncated
  }
  std::string path;
  if (!append_utf8(wide, path)) return {};
  const std::size_t sep = path.find_last_of("\\/");
  if (sep == std::string::npos) return {};
  path.resize(sep == 2 && path[1] == ':' ? 3 : sep);
  return path;
}

std::string environment_value(const wchar_t* name) {
  std::wstring value;
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  while (n != 0) {
    value.resize(n);
    const DWORD got = GetEnvironmentVariableW(name, value.data(), n);
    if (got < n) {
      value.resize(got);
      std::string utf8;
      // An element that UTF-8 cannot spell is left out with the rest.
      if (!append_utf8(value, utf8)) return {};
      return utf8;
    }
    n = got;  // it grew meanwhile
  }
  return {};
}

// `dir`\`name`.exe when that is a file (not a directory); empty otherwise.
// The path is composed here rather than searched for: the system's search
// takes its directory argument for a list, split at each ";", and would look
// in another directory where the name of this one holds a ";".
std::string program_in(const std::string& dir, const std::string& name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path += name;
  path += ".exe";
  std::wstring wide;
  if (!append_utf16(path, wide)) return {};
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return path;
}

// The program, searched for in corvane's own directory and then along PATH;
// never in the current directory, as CreateProcessW's own search would.
std::string find_program(const std::string& name) {
  for (const std::string& dir : client_search_dirs(own_directory(), environment_value(L"PATH"), true)) {
    std::string found = program_in(dir, name);
    if (!found.empty()) return found;
  }
  return {};
}

bool needs_quotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\"") != std::string_view::npos;
}

void append_argument(std::string& line, std::string_view arg) {
  if (!needs_quotes(arg)) {
    line.append(arg);
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a double quote.
    line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, '\\');
  line += '"';
}

}  // namespace

std::string windows_command_line(const ClientCommand& command) {
  std::size_t size = command.command_head.size();
  for (const std::string& a : command.arguments) size += a.size() + 1;
  std::string line;
  line.reserve(size);
  line = command.command_head;
  for (std::size_t i = command.head_arguments; i < command.arguments.size(); ++i) {
    line += ' ';
    append_argument(line, command.arguments[i]);
  }
  return line;
}

void ClientOutput::close_pipe() {
  if (!pipe_open_) return;
  CloseHandle(as_handle(pipe_));
  pipe_open_ = false;
}

Status ClientOutput::start(const ClientCommand& command) {
  const std::string program = find_program(command.program);
  if (program.empty())
    return fail(Errc::not_found, command.program + ".exe not found in corvane's directory or on PATH (the current "
                                 "directory is never searched, and a " + command.program + ".cmd or " +
                                 command.program + ".bat is not run)");

  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  ZeroMemory(&info, sizeof info);
  SECURITY_ATTRIBUTES inheritable;
  ZeroMemory(&inheritable, sizeof inheritable);
  inheritable.nLength = sizeof inheritable;
  inheritable.lpSecurityDescriptor = nullptr;
  inheritable.bInheritHandle = TRUE;

  // Whatever corvane printed is out before the standard output handle is
  // switched, and nothing is printed until it is back.
  std::fflush(stdout);
  const HANDLE saved_out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return from_error("cannot create a pipe: ", GetLastError());
  SetStdHandle(STD_OUTPUT_HANDLE, write_end);
  const HANDLE self = GetCurrentProcess();
  HANDLE own_read_end = nullptr;
  if (!DuplicateHandle(self, read_end, self, &own_read_end, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    const DWORD err = GetLastError();
    SetStdHandle(STD_OUTPUT_HANDLE, saved_out);
    CloseHandle(read_end);
    CloseHandle(write_end);
    return from_error("cannot create a pipe: ", err);
  }
  // From here the write end is the pipe's only inheritable end.
  CloseHandle(read_end);

  // UTF-16, so that a repository path reaches the client as it was typed;
  // CreateProcessW may write into the command line.
  std::wstring wide_program, command_line;
  if (!append_utf16(program, wide_program) || !append_utf16(windows_command_line(command), command_line)) {
    SetStdHandle(STD_OUTPUT_HANDLE, saved_out);
    CloseHandle(write_end);
    CloseHandle(own_read_end);
    return fail(Errc::other, "the command line is not valid UTF-8");
  }
  const BOOL created = CreateProcessW(wide_program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &info);
  const DWORD err = GetLastError();
  SetStdHandle(STD_OUTPUT_HANDLE, saved_out);
  CloseHandle(write_end);
  if (!created) {
    CloseHandle(own_read_end);
    // Some of the system's texts name the program as "%1".
    std::string reason = detail::system_error_text(err);
    for (std::size_t at = reason.find("%1"); at != std::string::npos; at = reason.find("%1", at + program.size()))
      reason.replace(at, 2, program);
    return fail(Errc::other, reason);
  }
  CloseHandle(info.hThread);
  return started(from_handle(own_read_end), from_handle(info.hProcess));
}

bool ClientOutput::fill() {
  if (!pipe_open_ || !read_status_.ok()) return false;
  for (;;) {
    DWORD got = 0;
    if (ReadFile(as_handle(pipe_), buffer_.data(), static_cast<DWORD>(buffer_.size()), &got, nullptr)) {
      if (got == 0) continue;  // a write of nothing
      begin_ = 0;
      end_ = got;
      return true;
    }
    const DWORD err = GetLastError();
    // No writer left: the end of the client's output.
    if (err == ERROR_BROKEN_PIPE) return false;
    read_status_ = from_error("", err);
    return false;
  }
}

Status ClientOutput::wait(ClientExit& exit) {
  if (!stop_reading(exit)) return Status{};
  const HANDLE process = as_handle(process_);
  Status s;
  DWORD code = 0;
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) s = from_error("", GetLastError());
  else if (!GetExitCodeProcess(process, &code)) s = from_error("", GetLastError());
  else exit.code = code;
  // An exception's status has its severity bits set (0xC0000005, or
  // 0x80000003 for a breakpoint); no program exits so on purpose.
  exit.exception = (exit.code & 0x80000000u) != 0;
  CloseHandle(process);
  return s;
}

}  // namespace corvane::platform
