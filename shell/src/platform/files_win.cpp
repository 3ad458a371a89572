#include <windows.h>

#include <ntsecapi.h>

#include <algorithm>

#include "platform/files.h"
#include "platform/handle_win.h"
#include "platform/os_error.h"

namespace kestrow {
namespace {

namespace fs = std::filesystem;

Error os_fail() { return fail(last_os_error()); }

// Other processes may read, write, rename and delete Kestrow's files while they are open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool is_existing_directory(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A file on disk, neither a directory nor a link (reparse point), nor a pipe or device.
Result<void> regular_file(HANDLE file) {
  if (::GetFileType(file) != FILE_TYPE_DISK) return fail(os_error_text(ERROR_INVALID_FUNCTION));
  // The basic information alone: the full one also asks the volume for its serial number.
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info)) return os_fail();
  if (info.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    return fail(os_error_text(ERROR_ACCESS_DENIED));
  }
  return {};
}

// Sixteen letters that another account cannot guess ahead of time.
Result<std::wstring> random_suffix() {
  unsigned char bytes[8];
  // The system's generator from advapi32, which is loaded at start anyway.
  if (!::RtlGenRandom(bytes, sizeof bytes)) return fail(os_error_text(ERROR_GEN_FAILURE));
  std::wstring out;
  for (const unsigned char b : bytes) {
    out += L"0123456789abcdef"[b >> 4];
    out += L"0123456789abcdef"[b & 0x0f];
  }
  return out;
}

}  // namespace

Result<void> create_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  // New directories inherit the access rules of the per-user folder they are made in.
  if (::CreateDirectoryW(dir.c_str(), nullptr)) return {};
  DWORD error = ::GetLastError();
  if (error == ERROR_PATH_NOT_FOUND) {
    const fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
      if (auto r = create_dirs(parent); !r) return r;
      if (::CreateDirectoryW(dir.c_str(), nullptr)) return {};
      error = ::GetLastError();
    }
  }
  // Another process may have made it meanwhile; a file of that name is the call's own error.
  if (error == ERROR_ALREADY_EXISTS && is_existing_directory(dir)) return {};
  return fail(os_error_text(static_cast<int>(error)));
}

// The per-user application-data folder is private to its user; the access rules of a directory
// elsewhere are not looked at.
std::optional<std::string> home_dir_problem(const fs::path&) { return std::nullopt; }

Result<std::string> read_file(const fs::path& file) {
  Handle handle(::CreateFileW(file.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) return os_fail();
  if (auto r = regular_file(handle.get()); !r) return fail(r.error());
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle.get(), &size)) return os_fail();
  if (size.QuadPart > static_cast<LONGLONG>(kMaxOwnFileBytes)) {
    return fail(os_error_text(ERROR_FILE_TOO_LARGE));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(handle.get(), buf, sizeof buf, &n, nullptr)) return os_fail();
    if (n == 0) break;
    // The file may grow while it is read.
    if (out.size() + n > kMaxOwnFileBytes) return fail(os_error_text(ERROR_FILE_TOO_LARGE));
    out.append(buf, n);
  }
  return out;
}

Result<fs::path> write_temp_file(const fs::path& prefix, std::string_view bytes) {
  const auto suffix = random_suffix();
  if (!suffix) return fail(suffix.error());
  fs::path tmp = prefix;
  tmp += L"-" + *suffix;
  // CREATE_NEW: never over an existing name, so never through a link planted there.
  Handle handle(::CreateFileW(tmp.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return os_fail();
  if (!write_all(handle.get(), bytes) || !::FlushFileBuffers(handle.get()) || !handle.close()) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(tmp.c_str());
    return fail(os_error_text(static_cast<int>(error)));
  }
  return tmp;
}

Result<void> rename_file(const fs::path& from, const fs::path& to) {
  // Write-through: the call returns once the rename is on disk.
  if (!::MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return os_fail();
  }
  return {};
}

Result<void> remove_file(const fs::path& file) {
  if (!::DeleteFileW(file.c_str())) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      return fail(os_error_text(static_cast<int>(error)));
    }
  }
  return {};
}

Result<void> append_to_file(const fs::path& file, std::string_view bytes) {
  // Append-only access: every write lands at the then-current end of the file.
  // The link itself is opened, not what it points to, and then refused as not a regular file.
  Handle handle(::CreateFileW(file.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return os_fail();
  if (auto r = regular_file(handle.get()); !r) return fail(r.error());
  if (bytes.size() > MAXDWORD) return fail(os_error_text(ERROR_INVALID_PARAMETER));
  DWORD written = 0;
  if (!::WriteFile(handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr) ||
      written != bytes.size()) {
    return os_fail();
  }
  return {};
}

}  // namespace kestrow
