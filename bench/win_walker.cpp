// The yardstick for corvane.exe's walk (Windows, or under Wine): the same
// work with as little machinery as it takes, the way a small Windows tool
// walks. One path buffer ("\\?\" and the absolute path, so that depth is
// no limit) grows by a name on the way down and is cut back on the way up;
// each directory is listed with FindFirstFileExW (basic information, large
// fetch); its names are matched against the 25 project patterns (corvane's
// own matcher); where project files stand beside a binding file, that file
// is read whole, as an up-to-date run reads it, and a line is printed per
// project file. Subdirectories whose names do not begin with a dot, and
// that are no reparse points, are walked after the directory's own files,
// in listing order. Nothing is written.
//
//   corvane_win_walker ROOT...
//
// Exits 2 when something could not be listed or read (each such failure
// is printed on standard error), 0 otherwise.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/patterns.hpp"

namespace {

bool failed = false;
std::string out;

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

void report(const char* what, const std::wstring& path) {
  failed = true;
  std::fprintf(stderr, "corvane_win_walker: %s %s: error %lu\n", what, narrow(path).c_str(), ::GetLastError());
}

void flush() {
  std::fwrite(out.data(), 1, out.size(), stdout);
  out.clear();
}

void read_whole(const std::wstring& file) {
  const HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return report("open", file);
  std::string content;
  char chunk[16384];
  DWORD got = 0;
  while (::ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) content.append(chunk, got);
  ::CloseHandle(h);
}

// Walks the directory that `path` names; `shown` is its path below the
// root, for the lines. Both are cut back to their length on return.
void walk(std::wstring& path, std::string& shown) {
  const std::size_t path_len = path.size(), shown_len = shown.size();
  path += L"\\*";
  WIN32_FIND_DATAW fd;
  const HANDLE h = ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                      FIND_FIRST_EX_LARGE_FETCH);
  path.resize(path_len);
  if (h == INVALID_HANDLE_VALUE) {
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) report("list", path);
    return;
  }
  std::vector<std::pair<int, std::string>> projects;
  std::vector<std::wstring> subdirs;
  bool binding_file = false;
  do {
    const std::wstring_view name(fd.cFileName);
    if (name == L"." || name == L"..") continue;
    if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if (name[0] != L'.' && (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) subdirs.emplace_back(name);
      continue;
    }
    std::string n = narrow(name);
    if (const int k = corvane::match_project_pattern(n); k >= 0) projects.emplace_back(k, std::move(n));
    else if (::lstrcmpiW(fd.cFileName, L"MSSCCPRJ.SCC") == 0) binding_file = true;
  } while (::FindNextFileW(h, &fd));
  ::FindClose(h);
  if (!projects.empty()) {
    std::stable_sort(projects.begin(), projects.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (binding_file) {
      path += L"\\MSSCCPRJ.SCC";
      read_whole(path);
      path.resize(path_len);
    }
    for (const auto& p : projects) {
      out += "Writing binding for: .";
      out += shown;
      out += '\\';
      out += p.second;
      out += '\n';
    }
    if (out.size() > 65536) flush();
  }
  for (const std::wstring& sub : subdirs) {
    path += L'\\';
    path += sub;
    shown += '\\';
    shown += narrow(sub);
    walk(path, shown);
    path.resize(path_len);
    shown.resize(shown_len);
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  for (int i = 1; i < argc; ++i) {
    std::wstring full(MAX_PATH, L'\0');
    const DWORD n = ::GetFullPathNameW(argv[i], static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size()) {
      report("resolve", argv[i]);
      continue;
    }
    full.resize(n);
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();
    std::wstring path = L"\\\\?\\" + full;
    std::string shown;
    walk(path, shown);
  }
  flush();
  ::LocalFree(argv);
  return failed ? 2 : 0;
}
