/*
 * Wraps POSIX calls for the shell's own files, turning every failure into a message built by
 * os_error_text. read_file reads only regular files and caps them at kMaxOwnFileBytes.
 * write_temp_file writes and syncs the bytes under a new, unguessable name, and rename_file can
 * then move that file over a target and sync the target's directory. create_dirs makes missing
 * parents owner-only, and home_dir_problem refuses a directory that another account owns or can
 * write to.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_posix.h"
#include "platform/files.h"
#include "platform/os_error.h"

namespace kestrow {
namespace {

namespace fs = std::filesystem;

Error os_fail() { return fail(last_os_error()); }

// write may take fewer bytes than asked, so the loop resubmits the rest. A false return leaves
// errno set, and write_temp_file reads it.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void sync_dir(const fs::path& dir) {
  // A bare file name has an empty parent, which means the current directory. The sync is best
  // effort, so a failed open is ignored.
  const fs::path d = dir.empty() ? fs::path(".") : dir;
  const int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool is_existing_directory(const fs::path& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sixteen letters that another account cannot guess ahead of time.
Result<std::string> random_suffix() {
  unsigned char bytes[8];
  // A short result counts as failure. Each byte then gives two hex digits (0xa7 gives "a7"), so 8
  // bytes make 16 characters.
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return os_fail();
  std::string out;
  for (const unsigned char b : bytes) {
    out += "0123456789abcdef"[b >> 4];
    out += "0123456789abcdef"[b & 0x0f];
  }
  return out;
}

}  // namespace

Result<void> create_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  // ENOENT means a parent is missing, so parents are made first and mkdir is tried once more. The
  // parent != dir test stops the recursion at the root.
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  int error = errno;
  if (error == ENOENT) {
    const fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
      if (auto r = create_dirs(parent); !r) return r;
      if (::mkdir(dir.c_str(), 0700) == 0) return {};
      error = errno;
    }
  }
  // Another process may have made it meanwhile; a file of that name is mkdir's own error.
  if (error == EEXIST && is_existing_directory(dir)) return {};
  return fail(os_error_text(error));
}

std::optional<std::string> home_dir_problem(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;  // made at start
    return "cannot be read: " + os_error_text(errno);
  }
  if (!S_ISDIR(st.st_mode)) return "is not a directory";
  // Ownership is compared with the effective uid, the one the access check below also uses.
  const bool foreign = st.st_uid != ::geteuid();
  // Every file Kestrow keeps is read, made and replaced in it.
  if (::access(dir.c_str(), R_OK | W_OK | X_OK) != 0) {
    return std::string(foreign ? "belongs to another account and " : "") +
           "cannot be read: " + os_error_text(errno);
  }
  // Access alone is not enough: a directory that is group- or other-writable, or owned by someone
  // else, is refused.
  if (foreign || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "is open to other users";
  return std::nullopt;
}

Result<std::string> read_file(const fs::path& file) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; fstat then refuses anything
  // that is not a regular file.
  Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return os_fail();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_fail();
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(EINVAL));
  if (st.st_size > static_cast<off_t>(kMaxOwnFileBytes)) return fail(os_error_text(EFBIG));
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail();
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (out.size() + static_cast<std::size_t>(n) > kMaxOwnFileBytes) {
      return fail(os_error_text(EFBIG));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<fs::path> write_temp_file(const fs::path& prefix, std::string_view bytes) {
  const auto suffix = random_suffix();
  if (!suffix) return fail(suffix.error());
  fs::path tmp = prefix;
  tmp += "-" + *suffix;
  // O_EXCL fails on any existing name, including a symlink placed there, and O_NOFOLLOW also
  // refuses a link; the file is owner-only.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return os_fail();
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.close()) {
    // errno is saved first because unlink may overwrite it.
    const int error = errno;
    ::unlink(tmp.c_str());
    return fail(os_error_text(error));
  }
  return tmp;
}

Result<void> rename_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return os_fail();
  sync_dir(to.parent_path());
  return {};
}

Result<void> remove_file(const fs::path& file) {
  // A file that is already gone counts as removed.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return os_fail();
  return {};
}

Result<void> append_to_file(const fs::path& file, std::string_view bytes) {
  Fd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
               0600));
  if (fd.get() < 0) return os_fail();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_fail();
  // O_NOFOLLOW refuses a symlink at the final name, and this check refuses FIFOs and devices.
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(EINVAL));
  // This is a single write that O_APPEND places at the current end; anything less than the whole
  // buffer is returned as an error.
  const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
  if (n < 0 || static_cast<std::size_t>(n) != bytes.size()) return os_fail();
  return {};
}

}  // namespace kestrow
