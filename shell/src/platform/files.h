// Layers, each using only those before it: platform -> vault, JSON -> store, update, settings
// -> runtime -> web -> app. platform/ comes first and uses nothing else of Kestrow.
// File-system primitives for Kestrow's own files. Error texts are the bare OS description
// (see os_error.h); callers put their own prefix in front.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace kestrow {

// The most read_file takes: Kestrow's own files are small.
inline constexpr std::size_t kMaxOwnFileBytes = std::size_t{1} << 20;

// Creates the directory and every missing parent (new ones private to the user). A failure is
// the error of the system call that failed.
Result<void> create_dirs(const std::filesystem::path& dir);

// What is wrong with an existing home directory, as the end of a sentence that begins with its
// name: "cannot be read: {error}", "belongs to another account and cannot be read: {error}",
// "is not a directory", or "is open to other users" (another account owns it or may write in
// it). Nothing when it is sound or does not exist yet.
std::optional<std::string> home_dir_problem(const std::filesystem::path& dir);

// Reads the whole file, when it is a regular file of at most kMaxOwnFileBytes. Never waits on
// what is not a regular file (a pipe, a device).
Result<std::string> read_file(const std::filesystem::path& file);

// Writes the bytes to a new file private to the user, named `prefix` + "-" + random letters,
// created exclusively (never over an existing name, never through a link) and flushed to disk.
// Returns its path; on failure nothing of it is left.
Result<std::filesystem::path> write_temp_file(const std::filesystem::path& prefix,
                                              std::string_view bytes);

// Renames over an existing target atomically, then flushes the directory.
Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Replaces the file's content whole: written to a temporary file `<file>.tmp-...`, flushed,
// renamed into place, so a crash or a full disk leaves the old content or the new one, never a
// torn file.
Result<void> replace_file(const std::filesystem::path& file, std::string_view bytes);

// Deletes a file (never a directory). A file that does not exist counts as deleted.
Result<void> remove_file(const std::filesystem::path& file);

// Appends bytes at the end of the file in a single write, creating it if needed. Only to a
// regular file, never through a link, never waiting on a pipe.
Result<void> append_to_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace kestrow
