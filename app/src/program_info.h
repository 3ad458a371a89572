// What `--help` and `--version` print. Either one ends the program before any start mode runs:
// no runtime, window, tray icon or start-at-sign-in registration, and the home directory is
// left untouched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

enum class InfoRequest { kHelp, kVersion };

// The first `--help` or `--version` among the arguments after the program path, spelt exactly
// so; nothing when neither is there.
std::optional<InfoRequest> info_request(int argc, const char* const* argv);

// "kestrow" and the version, "kestrow 0.2.0".
std::string version_text();
// The short usage; `default_home` is where the home directory is kept without KESTROW_HOME.
std::string help_text(std::string_view default_home);

// The text for the request, shown the platform's way (one file per platform). Returns the
// exit status, 0.
int show_info(InfoRequest request);

}  // namespace kestrow
