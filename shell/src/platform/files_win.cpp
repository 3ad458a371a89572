#include <windows.h>

#include <algorithm>

#include "platform/files.h"
#include "platform/os_error.h"

namespace kestrow {
namespace {

namespace fs = std::filesystem;

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // Closes now so that a failing close is reported.
  bool close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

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

}  // namespace

Result<void> create_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  const DWORD attributes = ::GetFileAttributesW(dir.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    return fail(os_error_text(ERROR_ALREADY_EXISTS));
  }
  const fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto r = create_dirs(parent); !r) return r;
  }
  // New directories inherit the access rules of the per-user folder they are made in.
  if (!::CreateDirectoryW(dir.c_str(), nullptr)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS) return fail(os_error_text(static_cast<int>(error)));
    if (!is_existing_directory(dir)) return fail(os_error_text(ERROR_ALREADY_EXISTS));
  }
  return {};
}

Result<std::string> read_file(const fs::path& file) {
  Handle handle(::CreateFileW(file.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) return os_fail();
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(handle.get(), buf, sizeof buf, &n, nullptr)) return os_fail();
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

Result<void> write_file_synced(const fs::path& file, std::string_view bytes) {
  Handle handle(::CreateFileW(file.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) return os_fail();
  if (!write_all(handle.get(), bytes)) return os_fail();
  if (!::FlushFileBuffers(handle.get())) return os_fail();
  if (!handle.close()) return os_fail();
  return {};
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
  Handle handle(::CreateFileW(file.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) return os_fail();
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
