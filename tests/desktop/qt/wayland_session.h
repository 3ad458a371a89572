// Drives the real windowed program on real Wayland compositors: sway (headless backend, with
// waybar as the status-notifier tray or without a tray) and GNOME Shell (headless, with a
// virtual monitor, with the AppIndicator extension as the tray or without one). Compositor,
// tray and program run as an unprivileged account (sway refuses root) through runuser, with a
// runtime directory, home and session bus of their own. Windows are seen from the compositor:
// `swaymsg -t get_tree`, or a small test extension inside GNOME Shell that answers on D-Bus.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QProcess>
#include <QStringList>

namespace kestrow::testing {

enum class Compositor { Sway, Gnome };
// How the program reaches the compositor: Qt's Wayland plugin, or X11 through XWayland.
enum class Plugin { Wayland, XWayland };

// The account the sessions run as.
inline constexpr char kSessionAccount[] = "nobody";

// The compositor's view of the program's main window.
struct WindowState {
  std::string app_id;  // Wayland app id, or the X11 instance name under XWayland
  std::string app;     // the desktop entry the desktop matched (GNOME only)
  bool focused = false;
  bool minimized = false;  // GNOME only: sway has no minimized state
  bool visible = false;    // mapped on the screen: not minimized, not covered (sway)
};

// A program run as the session's account; killed with everything it started when dropped.
class SessionProcess {
 public:
  SessionProcess(QProcess* process, std::string marker);
  ~SessionProcess();
  SessionProcess(const SessionProcess&) = delete;
  SessionProcess& operator=(const SessionProcess&) = delete;

  bool running() const { return process_->state() != QProcess::NotRunning; }
  // Exit code once it ends within the limit; -1 for a crash; nothing while it runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  std::string output();
  // The process ids of the program itself (not runuser's), found by its marker.
  std::vector<pid_t> pids() const;

 private:
  std::unique_ptr<QProcess> process_;
  std::string marker_;
};

class Session {
 public:
  // Starts the session bus, the compositor and, when `tray`, the tray. Check ok().
  Session(Compositor compositor, bool tray);
  ~Session() { stop(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  Compositor compositor() const { return compositor_; }
  // The account's directory: home/, run/ (XDG_RUNTIME_DIR) and the program's files below it.
  const std::filesystem::path& root() const { return root_; }
  // The program's KESTROW_HOME; its log is logs/kestrow.log below it.
  std::filesystem::path home() const { return root_ / "home" / "kestrow"; }
  // The session's environment for a program on the given plugin (bus, display, runtime dir).
  std::map<std::string, std::string> environment(Plugin plugin) const;

  // Runs a command as the account in the session and waits; its standard output, or nothing
  // when it failed.
  std::optional<std::string> run(const QStringList& command,
                                 std::chrono::milliseconds limit = std::chrono::seconds(15));
  // Starts a command as the account in the session; `env` adds to or overrides the session's.
  std::unique_ptr<SessionProcess> start(const QStringList& command, Plugin plugin,
                                        const std::map<std::string, std::string>& env = {});
  // Starts the build's kestrow (test-only settings: the web engine's sandbox off).
  std::unique_ptr<SessionProcess> start_kestrow(Plugin plugin, const QStringList& args = {},
                                                const std::map<std::string, std::string>& env = {});
  // Launches kestrow the way the desktop's own launcher does, with its activation token:
  // GNOME Shell's app launch of the desktop entry (non-zero timestamp). Sway has none.
  bool launch_from_menu();

  // The main window of the program as the compositor sees it; nothing when it has none
  // (hidden). Matches the app id "app.kestrow.Kestrow" and, under XWayland, the same instance.
  std::optional<WindowState> window();
  // Polls window() until `want` holds or the limit passes.
  bool wait_window(const std::function<bool(const std::optional<WindowState>&)>& want,
                   std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Asks the compositor to close the main window, as its close button does.
  bool close_window();
  // Gives the focus to the window of another app id (foot's "foot"), as a click would.
  bool focus_app(const std::string& app_id);
  // Minimizes the main window, as its minimize button does (GNOME only).
  bool minimize_window();
  // Raw compositor view: sway's get_tree JSON, or the GNOME extension's window list JSON.
  std::string window_list();

  // Starts the tray on a session made without one, as a panel that comes up after the
  // programs of a sign-in does: waybar on sway, the AppIndicator extension turned on in GNOME
  // Shell. Check error() when it fails.
  bool start_tray();

  // D-Bus on the session bus, as the account: gdbus's arguments after "--session".
  std::optional<std::string> gdbus(const QStringList& args);

  void stop();

 private:
  bool start_bus(const char* name, std::string& address);
  bool start_sway(bool tray);
  bool start_gnome(bool tray);
  std::optional<std::string> sway_msg(const QStringList& args);
  std::optional<std::string> shell_call(const char* method, const QStringList& args = {});

  Compositor compositor_;
  std::filesystem::path root_;
  std::string error_;
  std::string marker_;  // in the environment of everything this session starts
  std::map<std::string, std::string> base_env_;
  std::string x_display_;
  std::vector<std::unique_ptr<SessionProcess>> services_;
  int next_ = 0;
};

}  // namespace kestrow::testing
