// What the file-system and text layers do on Windows beyond the common
// contract (contract_test.cpp): kinds and links in listings, the system's
// errors, roots made absolute with the verbatim prefix, the attributes, the
// spelling and the rights that a replaced file keeps, a file held by
// another program, the hold of a binding file against other runs, the
// interruption, directories held open, trees deeper than MAX_PATH, UTF-8
// names, the text conversions and console output, and the client's command
// line.
// Run on Windows, or under Wine.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "contract.hpp"
#include "hooks.hpp"
#include "platform/console.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/process_services.hpp"
#include "platform/text.hpp"
#include "platform/wide_win32.hpp"

namespace corvane::platform {
namespace {

using testing::Meddler;

constexpr std::string_view binding_name = "MSSCCPRJ.SCC";
constexpr std::wstring_view verbatim_prefix = L"\\\\?\\";

std::wstring widen(std::string_view s) {
  std::wstring w(s.size() * 2 + 1, L'\0');
  int n = ::MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), w.data(),
                                static_cast<int>(w.size()));
  w.resize(static_cast<std::size_t>(n));
  return w;
}

std::string narrow(std::wstring_view w) {
  std::string s(w.size() * 4 + 1, '\0');
  int n = ::WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), s.data(),
                                static_cast<int>(s.size()), nullptr, nullptr);
  s.resize(static_cast<std::size_t>(n));
  return s;
}

const wchar_t* const wbinding = L"MSSCCPRJ.SCC";

const char* kind_name(EntryKind k) {
  switch (k) {
    case EntryKind::file: return "file";
    case EntryKind::directory: return "directory";
    case EntryKind::link: return "link";
  }
  return "?";
}

const char* code_name(Errc c) {
  switch (c) {
    case Errc::ok: return "ok";
    case Errc::not_found: return "not_found";
    case Errc::not_directory: return "not_directory";
    case Errc::not_regular: return "not_regular";
    case Errc::exists: return "exists";
    case Errc::skipped: return "skipped";
    case Errc::too_large: return "too_large";
    case Errc::read_only: return "read_only";
    case Errc::interrupted: return "interrupted";
    case Errc::other: return "other";
  }
  return "?";
}

bool under_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Removes a tree that a test made (a "\\?\" path, so that deep trees go
// too): read-only attributes are cleared on the way, and links are removed
// without entering them.
void remove_tree(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring p = dir + L"\\" + name;
      ::SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        if (!::RemoveDirectoryW(p.c_str())) ::DeleteFileW(p.c_str());
      } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_tree(p);
      } else {
        ::DeleteFileW(p.c_str());
      }
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
  }
  ::SetFileAttributesW(dir.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::RemoveDirectoryW(dir.c_str());
}

// Each test works in a directory of its own under the temporary directory.
class WindowsFileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t base[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
    ASSERT_GT(n, 0u);
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    wdir_ = std::wstring(base, n) + L"corvane-fs-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            widen(t->name());
    long_ = std::wstring(verbatim_prefix) + wdir_;
    remove_tree(long_);
    ASSERT_TRUE(::CreateDirectoryW(long_.c_str(), nullptr)) << ::GetLastError();
    dir_ = narrow(wdir_);
    ASSERT_EQ(widen(dir_), wdir_) << "the temporary directory must have an ANSI name";
  }
  void TearDown() override { remove_tree(long_); }

  std::string path(std::string_view name) const { return dir_ + "\\" + std::string(name); }
  // The "\\?\" path of an entry of the test's directory.
  std::wstring wpath(std::wstring_view name) const { return long_ + L"\\" + std::wstring(name); }

  void make_file(std::wstring_view name, std::string_view content = {}, DWORD attrs = 0) {
    HANDLE h = ::CreateFileW(wpath(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
    DWORD written = 0;
    BOOL ok = content.empty() || ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    ::CloseHandle(h);
    ASSERT_TRUE(ok && written == content.size());
    if (attrs != 0) {
      ASSERT_TRUE(::SetFileAttributesW(wpath(name).c_str(), attrs));
    }
  }

  void make_dir(std::wstring_view name, DWORD attrs = 0) {
    ASSERT_TRUE(::CreateDirectoryW(wpath(name).c_str(), nullptr)) << ::GetLastError();
    if (attrs != 0) {
      ASSERT_TRUE(::SetFileAttributesW(wpath(name).c_str(), attrs));
    }
  }

  // The bytes of a file, or "<none>" when it cannot be opened.
  std::string contents(std::wstring_view name) const {
    HANDLE h = ::CreateFileW(wpath(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<none>";
    std::string s;
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) s.append(buf, n);
    ::CloseHandle(h);
    return s;
  }

  DWORD attributes(std::wstring_view name) const { return ::GetFileAttributesW(wpath(name).c_str()); }

  // The names in a directory of the test, as the system lists them.
  std::set<std::wstring> entries(std::wstring_view sub = {}) const {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW fd;
    const std::wstring d = sub.empty() ? long_ : wpath(sub);
    HANDLE h = ::FindFirstFileW((d + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      std::wstring n = fd.cFileName;
      if (n != L"." && n != L"..") names.insert(n);
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
    return names;
  }

  // The test's directory opened as a root, then `subs` one below the other.
  Directory open(std::initializer_list<std::string_view> subs = {}) const {
    FileSystem fs;
    Directory d;
    Status s = fs.open_root(dir_, d);
    EXPECT_TRUE(s.ok()) << dir_ << ": " << s.reason;
    for (std::string_view sub : subs) {
      Directory child;
      s = fs.open_subdirectory(d, sub, child);
      EXPECT_TRUE(s.ok()) << sub << ": " << s.reason;
      d = std::move(child);
    }
    return d;
  }

  // Wine's ReplaceFileW first moves the replaced file aside to a name that
  // GetTempFileNameW made ("rf" and hexadecimal digits, ".tmp"); when that
  // move fails, the empty file stays. Under Wine such files are taken out
  // of `names` and deleted; they are none of corvane's.
  void drop_wine_replace_leftovers(std::set<std::wstring>& names) const {
    if (!under_wine()) return;
    for (auto it = names.begin(); it != names.end();) {
      const std::wstring& n = *it;
      const bool leftover = n.size() > 6 && n.size() <= 10 && n.compare(0, 2, L"rf") == 0 &&
                            ::lstrcmpiW(n.c_str() + n.size() - 4, L".tmp") == 0 &&
                            n.find_first_not_of(L"0123456789abcdefABCDEF", 2) == n.size() - 4;
      if (!leftover) {
        ++it;
        continue;
      }
      ::DeleteFileW(wpath(n).c_str());
      it = names.erase(it);
    }
  }

  std::wstring wdir_;  // as the system names it
  std::wstring long_;  // with the "\\?\" prefix
  std::string dir_;
};

// Wine's own path of the host for a Windows path, or "" outside Wine.
std::string host_path(const std::wstring& path) {
  using to_unix_fn = char*(CDECL*)(LPCWSTR);
  auto to_unix = reinterpret_cast<to_unix_fn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!to_unix) return {};
  char* p = to_unix(path.c_str());
  if (!p) return {};
  std::string s = p;
  ::HeapFree(::GetProcessHeap(), 0, p);
  return s;
}

// Starts a program of the host under Wine, which starts those as well as
// Windows programs, and waits up to ten seconds for `done` to hold: Wine
// gives no handle to wait on for a host process.
template <typename Done>
bool run_host(const wchar_t* program, std::wstring command_line, Done done) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(program, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  if (pi.hThread) ::CloseHandle(pi.hThread);
  if (pi.hProcess) ::CloseHandle(pi.hProcess);
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    ::Sleep(10);
  }
  return false;
}

std::wstring quoted(const std::string& s) { return L"\"" + widen(s) + L"\""; }

// A link `link` to `target`, a directory (`directory`) or a file: a
// symbolic link where the system lets this process make one; under Wine,
// whose CreateSymbolicLinkW makes nothing, a symbolic link of the host,
// which Wine lists as a directory reparse point (a link to a file: as the
// file). `host_made` tells which.
bool make_link(const std::wstring& link, const std::wstring& target, bool directory, bool& host_made) {
  host_made = false;
  constexpr DWORD allow_unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  const DWORD kind = directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  for (DWORD flags : {kind | allow_unprivileged, kind}) {
    if (::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) &&
        ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES)
      return true;
  }
  const std::string unix_link = host_path(link), unix_target = host_path(target);
  if (unix_link.empty() || unix_target.empty()) return false;
  host_made = run_host(L"Z:\\bin\\ln", L"/bin/ln -s " + quoted(unix_target) + L" " + quoted(unix_link),
                       [&] { return ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; });
  return host_made;
}

bool make_directory_link(const std::wstring& link, const std::wstring& target, bool& host_made) {
  return make_link(link, target, true, host_made);
}

// Removes a link that make_directory_link made, never what it points at
// (Wine's RemoveDirectoryW on a host link removes the directory it names).
void remove_directory_link(const std::wstring& link, bool host_made) {
  if (host_made)
    run_host(L"Z:\\bin\\rm", L"/bin/rm -f " + quoted(host_path(link)),
             [&] { return ::GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
  else ::RemoveDirectoryW(link.c_str());
}

// Removes a link to a file that make_link made, never its target.
void remove_file_link(const std::wstring& link, bool host_made) {
  if (host_made)
    run_host(L"Z:\\bin\\rm", L"/bin/rm -f " + quoted(host_path(link)),
             [&] { return ::GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
  else ::DeleteFileW(link.c_str());
}

struct Found {
  EntryKind kind;
  bool unrepresentable;
  int times;
};

// Name -> how the listing reported it, and how often.
std::vector<std::pair<std::string, Found>> by_name(const Listing& l) {
  std::vector<std::pair<std::string, Found>> out;
  for (const DirEntry& e : l.entries) {
    std::string name(l.name(e));
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == name; });
    if (it != out.end()) ++it->second.times;
    else out.push_back({name, Found{e.kind, e.unrepresentable, 1}});
  }
  return out;
}

const Found* find(const std::vector<std::pair<std::string, Found>>& v, std::string_view name) {
  for (const auto& [n, f] : v)
    if (n == name) return &f;
  return nullptr;
}

std::vector<std::string> names_of(const Listing& l) {
  std::vector<std::string> names;
  for (const DirEntry& e : l.entries) names.emplace_back(l.name(e));
  return names;
}

// Reasons are the system's messages without their closing ".\r\n".
void expect_clean_reason(const Status& s) {
  ASSERT_FALSE(s.reason.empty());
  const char last = s.reason.back();
  EXPECT_TRUE(last != '.' && last != '\r' && last != '\n' && last != ' ') << s.reason;
}

TEST_F(WindowsFileSystem, ListsEachEntryOnceWithItsKind) {
  struct Case {
    const wchar_t* name;
    bool directory;
    DWORD attrs;  // set after creation
    EntryKind kind;
  };
  const Case cases[] = {
      {L"a.txt", false, 0, EntryKind::file},
      {L"h.sln", false, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, EntryKind::file},
      {L"ro.vcproj", false, FILE_ATTRIBUTE_READONLY, EntryKind::file},
      {L"sub", true, 0, EntryKind::directory},
      {L"Tools.sln", true, 0, EntryKind::directory},
      {L".git", true, 0, EntryKind::directory},
      // The directory bit among others: a test of the bit, not of equality.
      {L"hidden", true, FILE_ATTRIBUTE_HIDDEN, EntryKind::directory},
  };
  for (const Case& c : cases) {
    if (c.directory) make_dir(c.name, c.attrs);
    else make_file(c.name, "x", c.attrs);
  }
  ASSERT_NE(attributes(L"hidden"), DWORD{FILE_ATTRIBUTE_DIRECTORY}) << "the system kept no extra attribute";

  FileSystem fs;
  Listing listing;
  Status s = fs.list_directory(open(), listing);
  ASSERT_TRUE(s.ok()) << s.reason;
  auto found = by_name(listing);
  EXPECT_EQ(found.size(), std::size(cases)) << "\".\" and \"..\" are left out";
  for (const Case& c : cases) {
    const Found* f = find(found, narrow(c.name));
    ASSERT_NE(f, nullptr) << narrow(c.name);
    EXPECT_EQ(f->times, 1) << narrow(c.name);
    EXPECT_STREQ(kind_name(f->kind), kind_name(c.kind)) << narrow(c.name);
    EXPECT_FALSE(f->unrepresentable) << narrow(c.name);
  }
}

TEST_F(WindowsFileSystem, DirectoryLinksAreLinksAndARootLinkIsFollowed) {
  make_dir(L"real");
  make_file(L"real\\inner.sln", "x");
  bool host_made = false;
  if (!make_directory_link(wdir_ + L"\\link", wdir_ + L"\\real", host_made))
    GTEST_SKIP() << "this system lets us make no link";
  struct Unlink {
    std::wstring link;
    bool host_made;
    ~Unlink() { remove_directory_link(link, host_made); }
  } unlink{wdir_ + L"\\link", host_made};

  FileSystem fs;
  Listing listing;
  const Directory root = open();
  ASSERT_TRUE(fs.list_directory(root, listing).ok());
  auto found = by_name(listing);
  ASSERT_NE(find(found, "link"), nullptr);
  EXPECT_STREQ(kind_name(find(found, "link")->kind), "link");
  EXPECT_STREQ(kind_name(find(found, "real")->kind), "directory");

  // Named as a root, the link is followed.
  Directory linked;
  Status s = fs.open_root(path("link"), linked);
  ASSERT_TRUE(s.ok()) << s.reason;
  s = fs.list_directory(linked, listing);
  ASSERT_TRUE(s.ok()) << s.reason;
  EXPECT_EQ(names_of(listing), std::vector<std::string>{"inner.sln"});

  // Below a root it is not entered, whatever the listing said: Wine opens
  // the directory that its host's link names, even with
  // FILE_OPEN_REPARSE_POINT, and the handle carries the target's attributes
  // and file id, but not the link's path.
  Directory sub;
  s = fs.open_subdirectory(root, "link", sub);
  EXPECT_FALSE(sub.is_open());
  EXPECT_STREQ(code_name(s.code), "skipped") << s.reason;
}

// A subdirectory swapped for a link to a directory outside the tree after
// its parent was listed, at the moment it is opened (through the hooks,
// not by a race), is not entered, so nothing is written below the link's
// target. Before, under Wine, the open followed the host's link, the
// reparse check never fired, and the walk bound the target's tree.
TEST_F(WindowsFileSystem, ADirectorySwappedForALinkBeforeItIsOpenedIsNotEntered) {
  make_dir(L"tree");
  make_dir(L"tree\\sub");
  make_dir(L"outside");
  const Directory root = open({"tree"});
  Listing listing;
  ASSERT_TRUE(FileSystem().list_directory(root, listing).ok());
  auto found = by_name(listing);
  ASSERT_NE(find(found, "sub"), nullptr);
  ASSERT_STREQ(kind_name(find(found, "sub")->kind), "directory");

  bool made = false, host_made = false;
  struct Unlink {
    const std::wstring link;
    const bool& made;
    const bool& host_made;
    ~Unlink() {
      if (made) remove_directory_link(link, host_made);
    }
  } unlink{wdir_ + L"\\tree\\sub", made, host_made};
  Meddler meddler;
  meddler.at(Op::open, path("tree\\sub"), [&] {
    if (!::MoveFileW(wpath(L"tree\\sub").c_str(), wpath(L"moved").c_str())) return;
    made = make_directory_link(wdir_ + L"\\tree\\sub", wdir_ + L"\\outside", host_made);
  });
  FileSystem fs(&meddler);
  Directory sub;
  const Status s = fs.open_subdirectory(root, "sub", sub);
  if (!made) GTEST_SKIP() << "this system lets us make no link";
  EXPECT_FALSE(sub.is_open());
  EXPECT_STREQ(code_name(s.code), "skipped") << s.reason;
}

// A link named like a temporary file, to a file outside the tree, and a
// binding file that is a link to one: the sweep leaves the link and its
// target, the binding file is neither read nor deleted. Wine's listing
// shows such a link to a file as the file itself, and its open follows it;
// what tells it apart is the handle's path (the target's).
TEST_F(WindowsFileSystem, LinksToFilesOutsideAreNeitherReadNorDeleted) {
  make_dir(L"tree");
  make_dir(L"outside");
  make_file(L"outside\\victim.txt", "not corvane's");
  make_file(L"outside\\bound.scc", "bound");
  bool host_made = false;
  const std::wstring temp_link = wdir_ + L"\\tree\\MSSCC~ABCDEF", binding_link = wdir_ + L"\\tree\\MSSCCPRJ.SCC";
  if (!make_link(temp_link, wdir_ + L"\\outside\\victim.txt", false, host_made) ||
      !make_link(binding_link, wdir_ + L"\\outside\\bound.scc", false, host_made))
    GTEST_SKIP() << "this system lets us make no link";
  struct Unlink {
    std::vector<std::wstring> links;
    bool host_made;
    ~Unlink() {
      for (const std::wstring& l : links) remove_file_link(l, host_made);
    }
  } unlink{{temp_link, binding_link}, host_made};

  FileSystem fs;
  const Directory root = open({"tree"});
  Status s = fs.remove_stale_temp_file(root, "MSSCC~ABCDEF");
  EXPECT_FALSE(s.failed()) << s.reason;
  std::string content;
  FileInfo info;
  s = fs.read_file(root, binding_name, content, info);
  EXPECT_STREQ(code_name(s.code), "not_regular") << s.reason;
  EXPECT_EQ(content, "");
  s = fs.remove_file(root, binding_name);
  EXPECT_STREQ(code_name(s.code), "not_regular") << s.reason;

  EXPECT_EQ(contents(L"outside\\victim.txt"), "not corvane's");
  EXPECT_EQ(contents(L"outside\\bound.scc"), "bound");
  EXPECT_EQ(entries(L"tree"), (std::set<std::wstring>{L"MSSCC~ABCDEF", wbinding}));
}

TEST_F(WindowsFileSystem, ErrorsTellWhatThePathNames) {
  make_file(L"file.txt", "x");
  make_dir(L"sub");
  enum Op { root, subdirectory, read };
  struct Case {
    Op op;
    const char* name;  // for root: below the test's directory
    Errc code;
  };
  const Case cases[] = {
      {root, "missing", Errc::not_found},
      {root, "missing\\deeper", Errc::not_found},
      {root, "file.txt", Errc::not_directory},
      {subdirectory, "missing", Errc::not_found},
      // A file where the listing saw a directory: not entered, no failure.
      {subdirectory, "file.txt", Errc::skipped},
      {read, "missing.scc", Errc::not_found},
      {read, "sub", Errc::not_regular},
  };
  FileSystem fs;
  const Directory top = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Directory d;
    std::string content = "stale";
    FileInfo info;
    Status s;
    switch (c.op) {
      case root: s = fs.open_root(path(c.name), d); break;
      case subdirectory: s = fs.open_subdirectory(top, c.name, d); break;
      case read: s = fs.read_file(top, c.name, content, info); break;
    }
    EXPECT_STREQ(code_name(s.code), code_name(c.code)) << s.reason;
    expect_clean_reason(s);
    EXPECT_FALSE(d.is_open());
    EXPECT_EQ(content, c.op == read ? "" : "stale");
  }
}

TEST_F(WindowsFileSystem, NamesThatAreNoEntryOfTheDirectoryAreRefused) {
  make_dir(L"sub");
  make_file(L"sub\\MSSCCPRJ.SCC", "below");
  make_file(L"inside", "inside");
  // Reached by a path, each would name something else than an entry of
  // the directory: another directory's file, the parent's, a stream.
  const char* const names[] = {"sub\\MSSCCPRJ.SCC", "sub/MSSCCPRJ.SCC", "..", ".", "", "inside:stream",
                               "..\\escape"};
  FileSystem fs;
  const Directory top = open();
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::string content;
    FileInfo info;
    Status s = fs.read_file(top, name, content, info);
    EXPECT_STREQ(code_name(s.code), "other");
    EXPECT_EQ(s.reason, "not a name of an entry of the directory");
    EXPECT_EQ(content, "");
    Directory d;
    s = fs.open_subdirectory(top, name, d);
    EXPECT_STREQ(code_name(s.code), "other");
    EXPECT_FALSE(d.is_open());
  }
  // A name holding a NUL would be cut short by the system.
  std::string content;
  FileInfo info;
  EXPECT_FALSE(fs.read_file(top, std::string_view("inside\0x", 8), content, info).ok());
}

TEST_F(WindowsFileSystem, AFileThatCannotBeOpenedIsNeverTakenForMissing) {
  make_file(wbinding, "old");
  // Held the way an editor without sharing holds it.
  HANDLE held = ::CreateFileW(wpath(wbinding).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  FileSystem fs;
  std::string content;
  FileInfo info;
  Status s = fs.read_file(open(), binding_name, content, info);
  ::CloseHandle(held);
  EXPECT_STREQ(code_name(s.code), "other") << s.reason;
  expect_clean_reason(s);
  EXPECT_EQ(content, "");
}

// The directory that an open directory's handle holds, by its whole path
// as the system tells it ("\\?\C:\..."), or "" when it cannot.
std::wstring held_path(const Directory& d) {
  std::wstring p(32768, L'\0');
  const DWORD n = ::GetFinalPathNameByHandleW(reinterpret_cast<HANDLE>(d.native_handle()), p.data(),
                                              static_cast<DWORD>(p.size()), FILE_NAME_NORMALIZED);
  p.resize(n < p.size() ? n : 0);
  return p;
}

bool same_path(const std::wstring& a, const std::wstring& b) { return ::lstrcmpiW(a.c_str(), b.c_str()) == 0; }

TEST_F(WindowsFileSystem, EveryFormOfARootPathOpensTheDirectoryItNames) {
  make_dir(L"sub");
  struct Case {
    std::string root;
    std::wstring full;
  };
  const std::wstring top = std::wstring(verbatim_prefix) + wdir_;
  const std::string forward = [&] {
    std::string f = dir_;
    std::replace(f.begin(), f.end(), '\\', '/');
    return f;
  }();
  const Case cases[] = {
      {dir_, top},
      {dir_ + "\\", top},
      {dir_ + "\\sub\\..\\.", top},
      {forward + "/sub/", top + L"\\sub"},
      {dir_.substr(0, 3), std::wstring(verbatim_prefix) + wdir_.substr(0, 3)},  // "C:\", a drive root
      {narrow(long_) + "\\sub", top + L"\\sub"},
  };
  FileSystem fs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    Directory d;
    Status s = fs.open_root(c.root, d);
    ASSERT_TRUE(s.ok()) << s.reason;
    EXPECT_TRUE(same_path(held_path(d), c.full)) << narrow(held_path(d)) << " is not " << narrow(c.full);
    EXPECT_EQ(d.path(), c.root) << "messages show the path as given";
  }

  // Below a drive root, no separator is doubled.
  Directory drive;
  ASSERT_TRUE(fs.open_root(dir_.substr(0, 3), drive).ok());
  const std::wstring first = wdir_.substr(3, wdir_.find(L'\\', 3) - 3);
  Directory child;
  Status s = fs.open_subdirectory(drive, narrow(first), child);
  ASSERT_TRUE(s.ok()) << s.reason;
  const std::wstring expected = std::wstring(verbatim_prefix) + wdir_.substr(0, 3) + first;
  EXPECT_TRUE(same_path(held_path(child), expected)) << narrow(held_path(child)) << " is not " << narrow(expected);
  EXPECT_EQ(child.path(), dir_.substr(0, 3) + narrow(first));
  Listing listing;
  s = fs.list_directory(drive, listing);
  ASSERT_TRUE(s.ok()) << s.reason;
  const std::vector<std::string> names = names_of(listing);
  EXPECT_NE(std::find(names.begin(), names.end(), narrow(first)), names.end());
}

TEST_F(WindowsFileSystem, ReadsExactBytesAndTheReadOnlyAttribute) {
  std::string big(100000, 'b');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i % 256);
  struct Case {
    std::string content;
    DWORD attrs;
    bool read_only;
  };
  const Case cases[] = {
      {"", 0, false},
      {std::string("a\0b\r\nc\x1a\xff", 8), 0, false},
      {big, 0, false},
      {"ro", FILE_ATTRIBUTE_READONLY, true},
      {"hidden", FILE_ATTRIBUTE_HIDDEN, false},
  };
  FileSystem fs;
  const Directory top = open();
  int i = 0;
  for (const Case& c : cases) {
    std::wstring name = L"f" + std::to_wstring(i++);
    make_file(name, c.content, c.attrs);
    SCOPED_TRACE(narrow(name));
    std::string content;
    FileInfo info;
    Status s = fs.read_file(top, narrow(name), content, info);
    ASSERT_TRUE(s.ok()) << s.reason;
    EXPECT_EQ(content, c.content);
    EXPECT_EQ(info.read_only, c.read_only);
    EXPECT_EQ(info.attributes, attributes(name));
  }
}

TEST_F(WindowsFileSystem, AReplacedFileKeepsTheSpellingOfItsName) {
  make_file(L"mssccprj.scc", "old");
  FileSystem fs;
  const Directory top = open();
  std::string read;
  FileInfo info;
  ASSERT_TRUE(fs.read_file(top, "mssccprj.scc", read, info).ok());
  Status s = fs.replace_file(top, "mssccprj.scc", "new", &info);
  ASSERT_TRUE(s.ok()) << s.reason;
  EXPECT_EQ(entries(), std::set<std::wstring>{L"mssccprj.scc"});
  EXPECT_EQ(contents(L"mssccprj.scc"), "new");
}

// Calls `at` when the sequence reaches the step `op`, and fails nothing.
struct AtStep : Hooks {
  std::string op;
  std::function<void()> at;
  bool before(Op o, std::string_view) override {
    if (op == op_name(o) && at) at();
    return false;
  }
};

// The child of the interruption test (see main): replaces the binding file
// of `dir` and, when the sequence reaches `step`, interrupts itself as
// Ctrl+C would, then waits for the end. Exit codes 90 and above say that
// it never got that far.
int interrupted_child(const std::string& dir, const std::string& step) {
  // A console of its own, which no other process shares: the event is
  // delivered to this process alone.
  ::FreeConsole();
  if (!::AllocConsole()) return 90;
  install_interrupt_cleanup();
  AtStep interrupt;
  interrupt.op = step;
  interrupt.at = [] {
    if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) ::ExitProcess(91);
    ::Sleep(INFINITE);
  };
  FileSystem plain;
  Directory d;
  if (!plain.open_root(dir, d).ok()) return 92;
  std::string content;
  FileInfo info;
  const bool existing = plain.read_file(d, binding_name, content, info).ok();
  FileSystem fs(&interrupt);
  fs.replace_file(d, binding_name, "new", existing && step != "remove" ? &info : nullptr);
  return 93;
}

TEST_F(WindowsFileSystem, AnInterruptionRemovesTheTemporaryFileAndNothingElse) {
  struct Case {
    const char* step;
    const char* why;
  };
  // The temporary file is open at every step, up to its rename through its
  // own handle: it is marked for deletion through that handle. At "remove"
  // a new file found one that another program created meanwhile.
  const Case cases[] = {{"flush", "written"}, {"rename", "about to be renamed"}, {"remove", "not put in place"}};
  wchar_t self[MAX_PATH + 1];
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH + 1), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + ": temporary file " + c.why);
    make_file(wbinding, "old");
    std::wstring command = L"\"" + std::wstring(self) + L"\" --interrupt-child \"" + wdir_ + L"\" " + widen(c.step);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << ::GetLastError();
    ::CloseHandle(pi.hThread);
    // A guard against a hang only: the child ends as soon as the handler
    // has run.
    const DWORD waited = ::WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    if (waited != WAIT_OBJECT_0) ::TerminateProcess(pi.hProcess, 1);
    ::CloseHandle(pi.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the interrupted child did not end";
    EXPECT_TRUE(code < 90 || code > 93) << "the child ended before it was interrupted: " << code;
    EXPECT_EQ(entries(), std::set<std::wstring>{wbinding}) << "the temporary file is left";
    EXPECT_EQ(contents(wbinding), "old");
  }
}

// Everything below an open directory is reached through its handle, never
// by a path from above: with the directory and its parent moved away (the
// handles share deletion, so other programs may) and new ones of the same
// names made where they stood, listing, reading, opening below, replacing
// and removing through the held directory still act on the moved one, and
// nothing is written where the old path now leads.
TEST_F(WindowsFileSystem, WhatIsReachedThroughAnOpenDirectoryStaysItsOwnWhenItsParentIsMovedAway) {
  make_dir(L"parent");
  make_dir(L"parent\\child");
  make_file(L"parent\\child\\" + std::wstring(wbinding), "old");
  make_file(L"parent\\child\\gone.txt", "x");
  FileSystem fs;
  // Only the child is held: its parent was closed on the way down.
  Directory child = open({"parent", "child"});
  ASSERT_TRUE(child.is_open());
  if (!::MoveFileW(wpath(L"parent").c_str(), wpath(L"moved").c_str())) {
    // Where the system keeps a directory above an open one from moving,
    // nothing can change under the walk: the other half of the claim.
    GTEST_SKIP() << "this system does not let a directory above an open one be moved (error " << ::GetLastError()
                 << ")";
  }
  make_dir(L"parent");
  make_dir(L"parent\\child");
  make_file(L"parent\\child\\" + std::wstring(wbinding), "decoy");
  make_dir(L"moved\\child\\deeper");

  Listing listing;
  ASSERT_TRUE(fs.list_directory(child, listing).ok());
  std::vector<std::string> names = names_of(listing);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{std::string(binding_name), "deeper", "gone.txt"}));
  std::string content;
  FileInfo info;
  ASSERT_TRUE(fs.read_file(child, binding_name, content, info).ok());
  EXPECT_EQ(content, "old");
  Directory below;
  EXPECT_TRUE(fs.open_subdirectory(child, "deeper", below).ok());
  if (under_wine()) {
    // Wine's server renames and deletes an open file by the host path it
    // recorded when the file was opened, which the move has made stale;
    // real Windows works on the file the handle holds.
    EXPECT_EQ(entries(L"parent\\child"), std::set<std::wstring>{wbinding});
    GTEST_SKIP() << "Wine renames and deletes through a handle by the path the handle was opened under";
  }
  Status s = fs.replace_file(child, binding_name, "new", &info);
  EXPECT_TRUE(s.ok()) << s.reason;
  s = fs.remove_file(child, "gone.txt");
  EXPECT_TRUE(s.ok()) << s.reason;
  EXPECT_EQ(contents(L"moved\\child\\" + std::wstring(wbinding)), "new");
  EXPECT_EQ(entries(L"moved\\child"), (std::set<std::wstring>{wbinding, L"deeper"}));
  EXPECT_EQ(contents(L"parent\\child\\" + std::wstring(wbinding)), "decoy");
  EXPECT_EQ(entries(L"parent\\child"), std::set<std::wstring>{wbinding});
}

TEST_F(WindowsFileSystem, ATreeDeeperThanMaxPathIsWalkedReadAndReplaced) {
  const std::string level(40, 'd');
  std::wstring rel;
  for (int i = 0; i < 12; ++i) {
    rel += (rel.empty() ? L"" : L"\\") + widen(level);
    make_dir(rel);
  }
  ASSERT_GT(wdir_.size() + rel.size(), std::size_t{MAX_PATH});
  const std::wstring file = rel + L"\\" + wbinding;
  make_file(file, "old");

  FileSystem fs;
  Directory d;
  ASSERT_TRUE(fs.open_root(dir_, d).ok());
  Listing listing;
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(fs.list_directory(d, listing).ok());
    ASSERT_EQ(names_of(listing), std::vector<std::string>{level});
    EXPECT_EQ(listing.entries[0].kind, EntryKind::directory);
    Directory child;
    Status s = fs.open_subdirectory(d, level, child);
    ASSERT_TRUE(s.ok()) << s.reason;
    d = std::move(child);
  }
  EXPECT_GT(d.path().size(), std::size_t{MAX_PATH});
  ASSERT_TRUE(fs.list_directory(d, listing).ok());
  EXPECT_EQ(names_of(listing), std::vector<std::string>{std::string(binding_name)});
  std::string content;
  FileInfo info;
  Status s = fs.read_file(d, binding_name, content, info);
  ASSERT_TRUE(s.ok()) << s.reason;
  EXPECT_EQ(content, "old");
  s = fs.replace_file(d, binding_name, "new", &info);
  ASSERT_TRUE(s.ok()) << s.reason;
  EXPECT_EQ(contents(file), "new");
  EXPECT_EQ(entries(rel), std::set<std::wstring>{wbinding});
}

TEST_F(WindowsFileSystem, AFileHeldOpenByAnotherProgramIsReportedAndLeftAsItWas) {
  make_file(wbinding, "old");
  const Directory top = open();
  std::string read;
  FileInfo info;
  ASSERT_TRUE(FileSystem().read_file(top, binding_name, read, info).ok());
  // Held the way an editor without sharing holds it, for the whole test.
  HANDLE held = ::CreateFileW(wpath(wbinding).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  testing::Countdown counting;
  FileSystem fs(&counting);
  Status s = fs.replace_file(top, binding_name, "new", &info);
  EXPECT_FALSE(s.ok());
  expect_clean_reason(s);
  EXPECT_TRUE(s.leftover.empty());
  std::set<std::wstring> left = entries();
  drop_wine_replace_leftovers(left);
  EXPECT_EQ(left, std::set<std::wstring>{wbinding});

  // The removal of the temporary file is the last step; when that fails
  // too, the file left behind is reported.
  testing::Countdown faults(counting.calls);
  FileSystem fs2(&faults);
  s = fs2.replace_file(top, binding_name, "new", &info);
  EXPECT_EQ(faults.failed_op, "remove");
  EXPECT_FALSE(s.ok());
  left = entries();
  drop_wine_replace_leftovers(left);
  left.erase(wbinding);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(is_temp_file_name(narrow(*left.begin())));
  EXPECT_EQ(s.leftover, path(narrow(*left.begin())));
  EXPECT_EQ(faults.failed_path, s.leftover);
  EXPECT_FALSE(s.leftover_reason.empty());

  ::CloseHandle(held);
  EXPECT_EQ(contents(wbinding), "old");
}

TEST_F(WindowsFileSystem, NamesAreListedInUtf8WhateverTheCodePageSpells) {
  struct Case {
    const wchar_t* name;
    const char* utf8;
  };
  const Case cases[] = {
      {L"\u4e2d.sln", "\xe4\xb8\xad.sln"},  // outside code page 1252
      // A best-fit conversion to the ANSI code page would make this "A.sln",
      // another file's name.
      {L"\u0100.sln", "\xc4\x80.sln"},
      {L"caf\u00e9.sln", "caf\xc3\xa9.sln"},
      {L"\u30bd\u8868.sln", "\xe3\x82\xbd\xe8\xa1\xa8.sln"},  // ソ表: 83 5C 95 5C in 932
      {L"plain.sln", "plain.sln"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    make_file(c.name, "x");
    expected.push_back(c.utf8);
  }
  FileSystem fs;
  Listing listing;
  ASSERT_TRUE(fs.list_directory(open(), listing).ok());
  std::vector<std::string> names = names_of(listing);
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  for (const DirEntry& e : listing.entries) EXPECT_FALSE(e.unrepresentable) << listing.name(e);
}

TEST_F(WindowsFileSystem, AUtf8NameIsOpenedReadAndReplaced) {
  // Two directories, one that code page 1252 can spell and one it cannot:
  // both are reached by their UTF-8 names.
  for (const auto& [wide_dir, dir] : {std::pair(L"r\u00e9sum\u00e9", "r\xc3\xa9sum\xc3\xa9"),
                                      std::pair(L"\u4e2d\u6587", "\xe4\xb8\xad\xe6\x96\x87")}) {
    SCOPED_TRACE(dir);
    make_dir(wide_dir);
    make_file(std::wstring(wide_dir) + L"\\caf\u00e9.scc", "old");
    FileSystem fs;
    const Directory d = open({dir});
    Listing listing;
    Status s = fs.list_directory(d, listing);
    ASSERT_TRUE(s.ok()) << s.reason;
    EXPECT_EQ(names_of(listing), std::vector<std::string>{"caf\xc3\xa9.scc"});
    std::string content;
    FileInfo info;
    ASSERT_TRUE(fs.read_file(d, "caf\xc3\xa9.scc", content, info).ok());
    EXPECT_EQ(content, "old");
    ASSERT_TRUE(fs.replace_file(d, "caf\xc3\xa9.scc", "new", &info).ok());
    EXPECT_EQ(contents(std::wstring(wide_dir) + L"\\caf\u00e9.scc"), "new");
  }
}

TEST(WindowsText, SectionNamesAreSpelledInTheAnsiCodePageOrNotAtAll) {
  if (::GetACP() != 1252) GTEST_SKIP() << "the cases are written for code page 1252, this system has " << ::GetACP();
  struct Case {
    const char* utf8;
    const char* ansi;  // nullptr: the code page cannot spell it
  };
  const Case cases[] = {
      {"plain.sln", "plain.sln"},
      {"caf\xc3\xa9.sln", "caf\xe9.sln"},
      {"\xe4\xb8\xad.sln", nullptr},
      {"\xc4\x80.sln", nullptr},  // no best fit: "A.sln" would be another file's section
      {"\xe2\x82\xac.sln", "\x80.sln"},  // the euro sign
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    std::string out;
    const bool spelled = binding_file_spelling(c.utf8, out);
    EXPECT_EQ(spelled, c.ansi != nullptr);
    if (c.ansi) {
      EXPECT_EQ(out, c.ansi);
      std::string back;
      append_from_binding_file(out, back);
      EXPECT_EQ(back, c.utf8);
    }
  }
  EXPECT_FALSE(binding_file_lead_bytes().any());
}

TEST(WindowsText, Utf8AndUtf16ConvertBothWays) {
  struct Case {
    const char* utf8;
    std::wstring wide;
  };
  const Case cases[] = {
      {"plain", L"plain"},
      {"caf\xc3\xa9", L"caf\u00e9"},
      {"\xe3\x82\xbd\xe8\xa1\xa8", L"\u30bd\u8868"},
      {"\xf0\x9f\x98\x80.sln", std::wstring{0xd83d, 0xde00} + L".sln"},  // beyond U+FFFF: a surrogate pair
      {"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    std::wstring wide = L"x";
    ASSERT_TRUE(append_utf16(c.utf8, wide));
    EXPECT_EQ(wide, L"x" + c.wide);
    std::string back = "x";
    ASSERT_TRUE(append_utf8(c.wide, back));
    EXPECT_EQ(back, std::string("x") + c.utf8);
  }
  // No valid UTF-8: a stray continuation byte, an overlong "/", a cut
  // sequence, a surrogate, Latin-1. Nothing is appended.
  for (const char* bad : {"\x80", "\xc0\xaf", "\xe3\x82", "\xed\xa0\x80", "caf\xe9"}) {
    std::wstring wide = L"x";
    EXPECT_FALSE(append_utf16(bad, wide)) << bad;
    EXPECT_EQ(wide, L"x");
  }
  // A lone surrogate has no UTF-8 spelling.
  for (const std::wstring& bad : {std::wstring{0xd800}, std::wstring{L'a', 0xdc00}, std::wstring{0xd800, L'a'}}) {
    std::string utf8 = "x";
    EXPECT_FALSE(append_utf8(bad, utf8));
    EXPECT_EQ(utf8, "x");
  }
}

TEST(WindowsText, TheLeadBytesAreTheCodePagesOwn) {
  // Run once per double-byte code page (CORVANE_EXPECT_CODE_PAGE, with the
  // locale that gives it): the table is that code page's lead bytes.
  // Without it (code page 1252) there are none.
  struct Known {
    unsigned code_page;
    std::vector<std::pair<unsigned, unsigned>> ranges;
  };
  const Known known[] = {{932, {{0x81, 0x9f}, {0xe0, 0xfc}}}, {936, {{0x81, 0xfe}}}, {949, {{0x81, 0xfe}}},
                         {950, {{0x81, 0xfe}}}, {1252, {}}};
  const char* want = std::getenv("CORVANE_EXPECT_CODE_PAGE");
  const unsigned cp = want ? static_cast<unsigned>(std::atoi(want)) : 1252;
  ASSERT_EQ(::GetACP(), cp) << "the locale does not give the code page asked for";
  const Known* k = std::find_if(std::begin(known), std::end(known), [&](const Known& x) { return x.code_page == cp; });
  ASSERT_NE(k, std::end(known));
  const LeadBytes& lead = binding_file_lead_bytes();
  for (unsigned b = 0; b < 256; ++b) {
    bool expected = false;
    for (const auto& [first, last] : k->ranges) expected = expected || (b >= first && b <= last);
    EXPECT_EQ(lead[static_cast<char>(b)], expected) << "byte " << b << " in code page " << cp;
  }
  EXPECT_EQ(lead.any(), !k->ranges.empty());
}

// What reaches a file or pipe: the ANSI code page, "?" for what it lacks;
// the NUL device is a character device but no console, and gets bytes too.
TEST(WindowsText, AFileOrPipeGetsAnsiBytes) {
  if (::GetACP() != 1252) GTEST_SKIP() << "the cases are written for code page 1252, this system has " << ::GetACP();
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const std::string text = "Writing binding for: .\\caf\xc3\xa9\\\xe4\xb8\xad.sln\n";
  EXPECT_EQ(write_text(f, text), text.size());
  std::fflush(f);
  std::rewind(f);
  char buf[128] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), "Writing binding for: .\\caf\xe9\\?.sln\n");

  std::FILE* nul = std::fopen("NUL", "w");
  ASSERT_NE(nul, nullptr);
  EXPECT_EQ(write_text(nul, text), text.size());
  std::fclose(nul);
}

// A console gets characters: a name outside the console's code page (and
// the ANSI one) shows as it is. Read back from the console's own screen,
// where a console can be had (Wine without a display gives none that works).
TEST(WindowsText, AConsoleGetsTheCharactersThemselves) {
  ::FreeConsole();
  const BOOL allocated = ::AllocConsole();
  const HANDLE out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (!allocated || out == INVALID_HANDLE_VALUE || !::GetConsoleMode(out, &mode))
    GTEST_SKIP() << "no working console can be had here (AllocConsole " << allocated << ", error "
                 << ::GetLastError() << "); the decision between console and file is tested on its own, and the end-to-end suite runs "
                    "corvane.exe on a pseudo-terminal";
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(out), _O_TEXT);
  ASSERT_GE(fd, 0);
  std::FILE* f = ::_fdopen(fd, "w");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(is_console(f));
  // A console whose output code page is the OEM one, 437: neither it nor
  // 1252 has these characters.
  (void)::SetConsoleOutputCP(437);
  const std::string text = "\xe4\xb8\xad\xe3\x82\xbd\xc4\x80 caf\xc3\xa9\n";
  EXPECT_EQ(write_text(f, text), text.size());
  std::fflush(f);
  CONSOLE_SCREEN_BUFFER_INFO info;
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(out, &info)) << ::GetLastError();
  wchar_t shown[16] = {};
  DWORD got = 0;
  const COORD start{0, static_cast<SHORT>(info.dwCursorPosition.Y - 1)};
  ASSERT_TRUE(::ReadConsoleOutputCharacterW(out, shown, 8, start, &got));
  EXPECT_EQ(std::wstring(shown, got), L"\u4e2d\u30bd\u0100 caf\u00e9");
  std::fclose(f);
  ::FreeConsole();
}

// The decision itself: only a character device on which the console's own
// call succeeds is written as characters. NUL is a character device too.
TEST(WindowsText, OnlyAConsoleIsWrittenAsCharacters) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(is_console(file));
  std::fclose(file);
  std::FILE* nul = std::fopen("NUL", "w");
  ASSERT_NE(nul, nullptr);
  EXPECT_EQ(::GetFileType(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(nul)))), static_cast<DWORD>(FILE_TYPE_CHAR));
  EXPECT_FALSE(is_console(nul));
  std::fclose(nul);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(::CreatePipe(&r, &w, &sa, 0));
  std::FILE* pipe = ::_fdopen(::_open_osfhandle(reinterpret_cast<intptr_t>(w), _O_TEXT), "w");
  ASSERT_NE(pipe, nullptr);
  EXPECT_FALSE(is_console(pipe));
  std::fclose(pipe);
  ::CloseHandle(r);
}

// The common fixture's directory, seen from what only Windows keeps.
using Windows = Contract;

std::uint64_t creation_time(const fs::path& p) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(p.wstring().c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<std::uint64_t>(data.ftCreationTime.dwHighDateTime) << 32) | data.ftCreationTime.dwLowDateTime;
}

TEST_F(Windows, AReplacedFileKeepsItsCreationTime) {
  put(kBinding, "old");
  // A day before now: a file created anew would carry the present.
  const HANDLE h = ::CreateFileW((root_ / kBinding).wstring().c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t;
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  t.QuadPart -= 24ull * 3600 * 10000000;
  FILETIME past{t.LowPart, t.HighPart};
  ASSERT_TRUE(::SetFileTime(h, &past, nullptr, nullptr));
  ::CloseHandle(h);
  const std::uint64_t before = creation_time(root_ / kBinding);
  if (before != t.QuadPart) GTEST_SKIP() << "this system does not keep a creation time that is set (Wine on Linux)";

  Status s = read_and_replace();
  ASSERT_TRUE(s.ok()) << s.reason;
  EXPECT_EQ(get(kBinding), "new");
  EXPECT_EQ(creation_time(root_ / kBinding), before);
}

// The DACL of `p` in SDDL, or empty when it cannot be read.
std::wstring dacl_text(const fs::path& p) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  if (::GetNamedSecurityInfoW(p.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return {};
  LPWSTR text = nullptr;
  std::wstring out;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                             nullptr)) {
    out = text;
    ::LocalFree(text);
  }
  ::LocalFree(sd);
  return out;
}

// Rights given to the binding file itself (here: everyone may change it,
// which a new file of the directory would not allow) survive its
// replacement, as ReplaceFileW kept them.
TEST_F(Windows, AReplacedFileKeepsItsAccessRights) {
  put(kBinding, "old");
  PSECURITY_DESCRIPTOR wanted = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;WD)(A;;FA;;;SY)", SDDL_REVISION_1,
                                                                     &wanted, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted));
  std::wstring target = (root_ / kBinding).wstring();
  ASSERT_EQ(::SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  ::LocalFree(wanted);
  const std::wstring before = dacl_text(root_ / kBinding);
  ASSERT_FALSE(before.empty());
  put("fresh", "a new file of the directory");
  if (dacl_text(root_ / "fresh") == before) GTEST_SKIP() << "a new file here gets these rights anyway";

  Status s = read_and_replace();
  ASSERT_TRUE(s.ok()) << s.reason;
  EXPECT_EQ(get(kBinding), "new");
  EXPECT_EQ(dacl_text(root_ / kBinding), before);
}

// Up to the moment it is renamed over the binding file, the temporary file
// is open with a handle that forbids deleting it: no other run can take it
// for stale, and no close leaves a window before the rename.
TEST_F(Windows, TheTemporaryFileIsHeldUpToItsRename) {
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "replacing" : "creating");
    FileInfo info = binding_file_case(existing);
    std::vector<std::string> held;
    Meddler meddler;
    meddler.at(Op::rename, path(kBinding), [&] {
      for (const std::string& n : entries()) {
        if (!is_temp_file_name(n)) continue;
        // What a sweep of another run does: an open with DELETE access.
        const HANDLE h = ::CreateFileW((root_ / n).wstring().c_str(), DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        const DWORD err = ::GetLastError();
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
        held.push_back(n + (h == INVALID_HANDLE_VALUE && err == ERROR_SHARING_VIOLATION ? " held" : " free"));
      }
    });
    FileSystem fs(&meddler);
    Status s = fs.replace_file(dir_, kBinding, "new", existing ? &info : nullptr);
    ASSERT_TRUE(s.ok()) << s.reason;
    ASSERT_EQ(held.size(), 1u);
    EXPECT_NE(held[0].find(" held"), std::string::npos) << held[0];
    EXPECT_EQ(get(kBinding), "new");
    EXPECT_EQ(entries(), std::set<std::string>{kBinding});
  }
}

// A binding file read held is held by its directory's mutex, not by
// anything on the file: the held run replaces it (a lock or an open handle
// on the file made Windows refuse that rename), a read without a hold goes
// on, a run that wants it held waits and then reports it, and a hold whose
// thread ended without letting go (a run killed while holding it) is taken
// as the next run's.
TEST_F(Windows, AHeldBindingFileIsReplacedByItsHolderAndHeldAgainstOthers) {
  put(kBinding, "old");
  FileInfo info;
  std::string read;
  FileHold hold;
  Status s = fs_.read_file(dir_, kBinding, read, info, &hold);
  ASSERT_TRUE(s.ok()) << s.reason;
  EXPECT_TRUE(hold.held());
  EXPECT_EQ(read, "old");
  s = fs_.replace_file(dir_, kBinding, "new", &info);
  ASSERT_TRUE(s.ok()) << s.reason;
  EXPECT_EQ(get(kBinding), "new");

  Status plain, other;
  std::string plain_read, other_read;
  std::thread([&] {
    FileInfo i;
    plain = fs_.read_file(dir_, kBinding, plain_read, i);
    FileHold h;
    other = fs_.read_file(dir_, kBinding, other_read, i, &h);
    EXPECT_FALSE(h.held());
  }).join();
  EXPECT_TRUE(plain.ok()) << plain.reason;
  EXPECT_EQ(plain_read, "new");
  EXPECT_FALSE(other.ok());
  EXPECT_EQ(other.reason, "another program keeps the file locked");
  hold.release();

  // Taken on a thread that ends holding it.
  FileHold abandoned;
  std::thread([&] {
    FileInfo i;
    std::string r;
    EXPECT_TRUE(fs_.read_file(dir_, kBinding, r, i, &abandoned).ok());
  }).join();
  ASSERT_TRUE(abandoned.held());  // its handle keeps the mutex there, abandoned
  put(kBinding, "after");
  s = fs_.read_file(dir_, kBinding, read, info, &hold);
  EXPECT_TRUE(s.ok()) << s.reason;
  EXPECT_TRUE(hold.held());
  EXPECT_EQ(read, "after");
  // This thread's hold first: the other is not this thread's to let go,
  // and its release only closes its handle.
  hold.release();
  abandoned.release();
}

// The client's command line: each argument written so that the Microsoft C
// runtime gives it back as one.

using Paths = std::vector<std::string>;

// The where command as the repository layer makes it: "q9 where " for the
// program and its first argument, then the repository paths.
ClientCommand where(const Paths& paths) {
  ClientCommand command{"q9", {"where"}, "q9 where ", 1};
  command.arguments.insert(command.arguments.end(), paths.begin(), paths.end());
  return command;
}

struct CommandCase {
  Paths paths;
  const char* command;
};

const CommandCase command_cases[] = {
    {{"//depot/main/..."}, "q9 where  //depot/main/..."},
    {{"//a", "//b/...", "//c"}, "q9 where  //a //b/... //c"},
    {{"//"}, "q9 where  //"},
    // Backslashes that come before no double quote stay as they are.
    {{"//depot\\a\\", "//x\\\\y"}, "q9 where  //depot\\a\\ //x\\\\y"},
    {{"//depot/my dir/..."}, "q9 where  \"//depot/my dir/...\""},
    {{"//a\tb", "//plain"}, "q9 where  \"//a\tb\" //plain"},
    {{"//a\"b"}, "q9 where  \"//a\\\"b\""},
    {{"//a\\\"b"}, "q9 where  \"//a\\\\\\\"b\""},
    {{"//a b\\"}, "q9 where  \"//a b\\\\\""},
    {{"//a b\\\\"}, "q9 where  \"//a b\\\\\\\\\""},
    {{"//a\\b c"}, "q9 where  \"//a\\b c\""},
};

TEST(WindowsCommandLine, FollowsTheTable) {
  for (const CommandCase& c : command_cases)
    EXPECT_EQ(windows_command_line(where(c.paths)), c.command) << c.paths.front();
}

TEST(WindowsCommandLine, AnEmptyArgumentIsQuoted) {
  EXPECT_EQ(windows_command_line(ClientCommand{"q9", {""}, "q9", 0}), "q9 \"\"");
}

TEST(WindowsCommandLine, TheHeadStandsForItsArgumentsAsItStands) {
  EXPECT_EQ(windows_command_line(ClientCommand{"q9", {"a b", "c d"}, "q9  a b", 1}), "q9  a b \"c d\"");
}

// How the Microsoft C runtime splits a command line into arguments (the
// program's own name taken like any other argument, which holds for names
// without quotes): 2n backslashes before a double quote give n and the quote
// opens or closes a quoted part; 2n+1 give n and a literal quote; other
// backslashes are literal; spaces and tabs outside quotes separate.
std::vector<std::string> crt_split(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return args;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';  // "" inside quotes
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
        continue;
      }
      arg.append(backslashes, '\\');
      if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
    }
    args.push_back(arg);
  }
}

TEST(WindowsCommandLine, EveryPathReachesTheClientAsOneArgument) {
  const Paths paths = {"//plain/...", "//with space/...", "//tab\there", "//quote\"inside", "//\"", "//end\\",
                       "//end space\\", "//end\\\\", "//a\\\"b", "//\\\\\"\"\\", "//x y\\\\\" z", "//"};
  Paths expected = {"q9", "where"};
  expected.insert(expected.end(), paths.begin(), paths.end());
  EXPECT_EQ(crt_split(windows_command_line(where(paths))), expected);
  for (const std::string& p : paths)
    EXPECT_EQ(crt_split(windows_command_line(ClientCommand{"q9", {p}, "", 0}).substr(1)), Paths{p}) << p;
}

}  // namespace
}  // namespace corvane::platform

int main(int argc, char** argv) {
  // The interruption test runs this program again as its child.
  if (argc == 4 && std::strcmp(argv[1], "--interrupt-child") == 0)
    return corvane::platform::interrupted_child(argv[2], argv[3]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
