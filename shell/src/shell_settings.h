// The desktop shell's one persisted setting and the start-at-sign-in decision.
#pragma once

#include <filesystem>
#include <string>

#include "result.h"

namespace kestrow {

struct ShellSettings {
  bool autostart_decided = false;
};

// The sign-in registration, supplied by the desktop shell.
class AutostartControl {
 public:
  virtual ~AutostartControl() = default;
  virtual Result<bool> enabled() = 0;
  virtual Result<void> set_enabled(bool on) = 0;
};

struct AutostartInit {
  enum class Kind { EnabledOnFirstRun, LeftAsIs };
  Kind kind;
  bool state = false;  // LeftAsIs only
  // "EnabledOnFirstRun", "LeftAsIs(true)", "LeftAsIs(false)".
  std::string text() const;
};

// Defaults for a missing or unreadable file; never fails.
ShellSettings load_shell_settings(const std::filesystem::path& home);
Result<void> save_shell_settings(const ShellSettings& settings, const std::filesystem::path& home);

Result<AutostartInit> autostart_init(AutostartControl& control, ShellSettings& settings,
                                     const std::filesystem::path& home);
Result<bool> autostart_set(AutostartControl& control, ShellSettings& settings,
                           const std::filesystem::path& home, bool on);

}  // namespace kestrow
