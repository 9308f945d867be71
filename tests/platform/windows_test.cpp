// What the file-system layer promises on Windows beyond the common
// contract: the temporary file is held open from its creation until it
// carries the binding file's name (renamed through its own handle), and
// the replaced file's creation time is kept, as ReplaceFileW kept it.
#include "contract.hpp"

#include <aclapi.h>
#include <sddl.h>

namespace corvane::platform {
namespace {

using testing::Meddler;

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

  FileInfo info;
  std::string read;
  ASSERT_TRUE(fs_.read_file(dir_, kBinding, read, info).ok());
  Status s = fs_.replace_file(dir_, kBinding, "new", &info);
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

  FileInfo info;
  std::string read;
  ASSERT_TRUE(fs_.read_file(dir_, kBinding, read, info).ok());
  Status s = fs_.replace_file(dir_, kBinding, "new", &info);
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
    clear();
    FileInfo info;
    if (existing) {
      put(kBinding, "old");
      std::string read;
      ASSERT_TRUE(fs_.read_file(dir_, kBinding, read, info).ok());
    }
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

}  // namespace
}  // namespace corvane::platform
