// File-system primitives for Kestrow's own files. Error texts are the bare OS description
// (see os_error.h); callers put their own prefix in front.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

namespace kestrow {

// Creates the directory and every missing parent (new ones private to the user).
Result<void> create_dirs(const std::filesystem::path& dir);

// Reads the whole file.
Result<std::string> read_file(const std::filesystem::path& file);

// Creates or truncates the file (private to the user), writes all bytes and flushes them to disk.
Result<void> write_file_synced(const std::filesystem::path& file, std::string_view bytes);

// Renames over an existing target atomically, then flushes the directory.
Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Replaces the file's content whole: written to `<file>.tmp`, flushed, renamed into place,
// so a crash or a full disk leaves the old content or the new one, never a torn file.
Result<void> replace_file(const std::filesystem::path& file, std::string_view bytes);

// Deletes a file (never a directory). A file that does not exist counts as deleted.
Result<void> remove_file(const std::filesystem::path& file);

// Appends bytes at the end of the file in a single write, creating it if needed.
Result<void> append_to_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace kestrow
