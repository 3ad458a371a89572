// File-system paths to and from UTF-8 text. A plain std::string handed to std::filesystem::path
// (or taken from it with string()) is read in the system's narrow encoding, which on Windows is
// a legacy code page, not UTF-8: a path made from an environment value or shown in a message
// goes through these instead.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrow {

inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace kestrow
