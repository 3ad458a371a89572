// A private home directory and sealing key for one fuzzing process, removed when it exits.
#pragma once

#include <filesystem>

namespace kestrow::fuzz {

// Created on first use: KESTROW_HOME and XDG_DATA_HOME point into it. On tmpfs when the
// system has one, so the flushes of every written file stay cheap.
const std::filesystem::path& fuzz_home();

// Writes the bytes to the file, replacing it (no flush: only the reader's view matters).
void put_file(const std::filesystem::path& file, const uint8_t* data, std::size_t size);

}  // namespace kestrow::fuzz
