// Layers, each using only those before it: platform -> vault, JSON -> store, update, settings
// -> runtime -> web -> app. vault/ uses platform/ only.
// The per-user home directory and the one log writer.
#pragma once

#include <filesystem>
#include <string_view>

namespace kestrow {

// KESTROW_HOME as given; else LOCALAPPDATA or HOME (or ".") joined with "kestrow".
// Reads only the environment; never fails, touches no file.
std::filesystem::path resolve_home();

// Appends "<seconds> <message>\n" to <home>/logs/kestrow.log in one write, creating the
// directory and file as needed. Every failure is swallowed: a lost line is never an error.
void append_log(const std::filesystem::path& home, std::string_view message);

}  // namespace kestrow
