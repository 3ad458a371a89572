// The XDG autostart entry: $XDG_CONFIG_HOME/autostart/<app id>.desktop (else ~/.config).
#include <string>
#include <string_view>
#include <system_error>

#include "app_id.h"
#include "autostart.h"
#include "platform/env.h"
#include "platform/files.h"

namespace kestrow::desktop {
namespace {

namespace fs = std::filesystem;

Result<fs::path> autostart_dir() {
  const auto config = env_var("XDG_CONFIG_HOME");
  if (config && !config->empty() && fs::path(*config).is_absolute()) {
    return fs::path(*config) / "autostart";
  }
  const auto home = env_var("HOME");
  if (!home || home->empty()) return fail("autostart entry: HOME is not set");
  return fs::path(*home) / ".config" / "autostart";
}

// The path as one Exec= argument: quoted with the reserved characters escaped, then the
// string-value escaping of desktop files on top (so a backslash ends up as four).
Result<std::string> exec_argument(const std::string& path) {
  std::string quoted = "\"";
  for (const char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return fail("autostart entry: the program path holds a control character");
    }
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (const char c : quoted) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '%') {
      out += "%%";  // a literal percent sign, not a field code
    } else {
      out += c;
    }
  }
  return out;
}

// The path as a TryExec= string value: only the backslash needs escaping (control characters
// were refused by exec_argument).
std::string try_exec_value(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Whether the user's desktop switched the entry off (its "Startup Applications" toggle).
bool switched_off(std::string_view text) {
  bool in_entry = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));
    if (key == "Hidden" && value == "true") return true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return true;
  }
  return false;
}

class XdgAutostart final : public AutostartControl {
 public:
  explicit XdgAutostart(fs::path program) : program_(std::move(program)) {}

  Result<bool> enabled() override {
    auto dir = autostart_dir();
    if (!dir) return fail(dir.error());
    const fs::path file = *dir / entry_name();
    auto text = read_file(file);
    if (!text) {
      std::error_code ec;
      if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return false;
      return fail("read autostart entry: " + text.error());
    }
    return !switched_off(*text);
  }

  Result<void> set_enabled(bool on) override {
    auto dir = autostart_dir();
    if (!dir) return fail(dir.error());
    const fs::path file = *dir / entry_name();
    if (!on) {
      auto removed = remove_file(file);
      if (!removed) return fail("remove autostart entry: " + removed.error());
      return {};
    }
    auto exec = exec_argument(program_.string());
    if (!exec) return fail(exec.error());
    auto made = create_dirs(*dir);
    if (!made) return fail("create autostart dir: " + made.error());
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.0\n"
        "Name=Kestrow\n"
        "Comment=Keeps Kestrow in the system tray after sign-in\n"
        // Once the program is gone (its package removed), a sign-in skips the entry instead
        // of trying to start a missing program.
        "TryExec=" +
        try_exec_value(program_.string()) +
        "\n"
        "Exec=" +
        *exec +
        " --minimized\n"
        "Icon=app.kestrow.Kestrow\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    auto written = replace_file(file, entry);
    if (!written) return fail("write autostart entry: " + written.error());
    return {};
  }

 private:
  static std::string entry_name() { return std::string(kAppId) + ".desktop"; }

  fs::path program_;
};

}  // namespace

std::unique_ptr<AutostartControl> make_autostart(const fs::path& program) {
  return std::make_unique<XdgAutostart>(program);
}

}  // namespace kestrow::desktop
