// A root's lineage on Windows: the final path of its handle (links, short
// names and letter case resolved), then each directory above it on that
// path, by volume serial number and file index.
#include <windows.h>

#include "platform/lineage.hpp"
#include "platform/wide_win32.hpp"

namespace corvane::platform {

namespace {

// The key of the directory `h`; false when it is none.
bool key_of(HANDLE h, DirectoryKey& key) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return false;
  key.volume = info.dwVolumeSerialNumber;
  key.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

HANDLE open_directory(const wchar_t* path) {
  return ::CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The key of the directory at `path` (a link followed).
bool key_at(const wchar_t* path, DirectoryKey& key, std::wstring* final_path) {
  HANDLE h = open_directory(path);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = key_of(h, key);
  if (ok && final_path) {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
      if (n == 0) {
        ok = false;
        break;
      }
      if (n < buf.size()) {
        buf.resize(n);
        break;
      }
      buf.resize(n + 1);
    }
    *final_path = std::move(buf);
  }
  ::CloseHandle(h);
  return ok;
}

// The length of the volume's root at the start of a final path:
// "\\?\C:\" or "\\?\UNC\server\share\"; 0 when it has neither form.
std::size_t volume_root_length(std::wstring_view p) {
  constexpr std::wstring_view unc = L"\\\\?\\UNC\\", verbatim = L"\\\\?\\";
  if (p.substr(0, unc.size()) == unc) {
    const std::size_t server = p.find(L'\\', unc.size());
    if (server == std::wstring_view::npos) return 0;
    const std::size_t share = p.find(L'\\', server + 1);
    return share == std::wstring_view::npos ? 0 : share + 1;
  }
  if (p.substr(0, verbatim.size()) == verbatim && p.size() >= verbatim.size() + 3 && p[verbatim.size() + 1] == L':')
    return verbatim.size() + 3;
  return 0;
}

}  // namespace

bool directory_lineage(const std::string& path, std::vector<DirectoryKey>& out,
                       const std::function<bool(const DirectoryKey&)>& known) {
  std::wstring wide, p;
  if (path.empty() || !append_utf16(path, wide)) return false;
  DirectoryKey key;
  if (!key_at(wide.c_str(), key, &p)) return false;
  const std::size_t root = volume_root_length(p);
  for (;;) {
    out.push_back(key);
    if (known(key) || root == 0 || p.size() <= root) return true;
    // One component less: "\\?\C:\a\b" to "\\?\C:\a", "\\?\C:\a" to "\\?\C:\".
    while (p.size() > root && p.back() == L'\\') p.pop_back();
    const std::size_t cut = p.find_last_of(L'\\');
    p.resize(cut + 1 <= root ? root : cut);
    if (!key_at(p.c_str(), key, nullptr)) return false;
  }
}

bool directory_key(const Directory& dir, DirectoryKey& key) {
  return dir.is_open() && key_of(reinterpret_cast<HANDLE>(dir.native_handle()), key);
}

}  // namespace corvane::platform
