/*
 * Persists whether the start-at-sign-in choice has been made, in shell-state.json under home, and
 * acts on it. On the first start it turns registration on and records the decision; later starts
 * only read what the system reports. Loading falls back to defaults on any problem, while saving
 * and the two autostart calls report failures as text.
 */
#include "shell_settings.h"

#include <string_view>

#include "json_strict.h"
#include "platform/files.h"
#include "utf8.h"

namespace kestrow {
namespace {

constexpr std::string_view kFileName = "shell-state.json";

}  // namespace

std::string AutostartInit::text() const {
  if (kind == Kind::EnabledOnFirstRun) return "EnabledOnFirstRun";
  return state ? "LeftAsIs(true)" : "LeftAsIs(false)";
}

ShellSettings load_shell_settings(const std::filesystem::path& home) {
  const ShellSettings defaults;
  const Result<std::string> bytes = read_file(home / kFileName);
  // A file that is missing, unreadable or not valid UTF-8 gives the defaults, and so does a
  // document that is not an object.
  if (!bytes || !is_valid_utf8(*bytes)) return defaults;
  const auto doc = parse_json_strict(*bytes);
  if (!doc || !doc->is_object()) return defaults;
  ShellSettings settings;
  if (const auto it = doc->find("autostart_decided"); it != doc->end()) {
    // A present but non-boolean value discards the whole file; a missing key leaves the value
    // false.
    if (!it->is_boolean()) return defaults;
    settings.autostart_decided = it->get<bool>();
  }
  return settings;
}

Result<void> save_shell_settings(const ShellSettings& settings, const std::filesystem::path& home) {
  // Written by hand, since the file holds only this one member.
  std::string text = "{\n  \"autostart_decided\": ";
  text += settings.autostart_decided ? "true" : "false";
  text += "\n}";
  // Through a temporary file and a rename: an interrupted overwrite would lose the decision.
  if (auto r = replace_file(home / kFileName, text); !r) return fail(r.error());
  return {};
}

Result<AutostartInit> autostart_init(AutostartControl& control, ShellSettings& settings,
                                     const std::filesystem::path& home) {
  if (settings.autostart_decided) {
    Result<bool> now = control.enabled();
    if (!now) return fail(now.error());
    // Once the choice is decided, registration is left as the system has it, even if it was
    // changed outside the program.
    return AutostartInit{AutostartInit::Kind::LeftAsIs, *now};
  }
  // Left undecided on failure so the next start tries again.
  if (auto r = control.set_enabled(true); !r) return fail(r.error());
  settings.autostart_decided = true;
  // If saving fails, registration stays on but the file still says undecided, so the next start
  // enables it again.
  if (auto r = save_shell_settings(settings, home); !r) return fail(r.error());
  return AutostartInit{AutostartInit::Kind::EnabledOnFirstRun, false};
}

Result<bool> autostart_set(AutostartControl& control, ShellSettings& settings,
                           const std::filesystem::path& home, bool on) {
  // Any explicit choice also counts as the decision, so a later start will not turn registration
  // back on.
  if (auto r = control.set_enabled(on); !r) return fail(r.error());
  settings.autostart_decided = true;
  if (auto r = save_shell_settings(settings, home); !r) return fail(r.error());
  // The state as the system now reports it, which is what the window shows.
  return control.enabled();
}

}  // namespace kestrow
