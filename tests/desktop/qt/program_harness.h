// Drives the real windowed program under Xvfb: a private X display with a window manager (jwm)
// and a tray of either kind (trayer over XEmbed, or xfce4-panel's status-notifier host on a
// session bus of its own) or none, the program as a subprocess in a temporary home, its page
// inspected through Qt WebEngine's remote debugging (the DevTools protocol), its windows
// through X and its status-notifier item through D-Bus.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QJsonValue>
#include <QProcess>
#include <QWebSocket>

namespace kestrow::testing {

enum class Tray { None, XEmbed, StatusNotifier };

// One Xvfb display with jwm and the given tray host.
class Screen {
 public:
  // `size` is the screen's width and height in pixels.
  explicit Screen(Tray tray, const char* size = "1280x900");
  ~Screen() { stop(); }
  static Screen& get();  // the shared XEmbed screen, started on first use
  const std::string& display() const { return display_; }
  // The screen's session bus, once a status-notifier host or start_bus made it; else empty.
  const std::string& bus() const { return bus_; }
  bool ok() const { return ok_; }
  // The X tools of this harness look at this display from now on.
  void make_current() const;
  // A session bus of its own, for a status-notifier host that comes later; empty when none
  // could be started.
  const std::string& start_bus();
  // Starts a tray host on a screen that has none yet (again after stop_tray).
  bool start_tray(Tray tray);
  // Kills the tray host, as a crash would, and waits until its watcher has left the bus.
  bool stop_tray();
  void stop();

 private:
  std::filesystem::path dir_;
  std::string display_;
  std::string bus_;
  bool ok_ = false;
  std::unique_ptr<QProcess> xvfb_;
  std::unique_ptr<QProcess> wm_;
  std::unique_ptr<QProcess> bus_daemon_;
  std::unique_ptr<QProcess> tray_;
};

// GNOME's own settings, as its settings panel writes them (dconf, on the screen's session bus),
// with the settings portal (xdg-desktop-portal and its GTK back end) started on demand to pass
// them on, as in a GNOME session. The screen needs its session bus (start_bus).
class DesktopSettings {
 public:
  DesktopSettings(const Screen& screen, const std::filesystem::path& dir);
  bool ok() const { return ok_; }
  // gsettings set org.gnome.desktop.interface <key> <value>.
  bool set(const char* key, const char* value);
  bool set_color_scheme(const char* value) { return set("color-scheme", value); }
  // What the portal answers now (starting it on the first call), e.g. "(<<uint32 1>>,)\n".
  std::string portal_color_scheme();

 private:
  const Screen& screen_;
  std::filesystem::path dir_;
  bool ok_ = false;
};

// The page of a running program, through the DevTools protocol.
class Page {
 public:
  // Waits for the program's page to come up on the debugging port.
  bool connect(int port, std::chrono::milliseconds limit);
  // Evaluates a script expression in the page (promises are awaited); its JSON value.
  QJsonValue eval(const QString& expression);
  // Polls the expression until it is true or the limit passes.
  bool wait_true(const QString& expression,
                 std::chrono::milliseconds limit = std::chrono::seconds(15));
  QString text(const char* id);

 private:
  QWebSocket socket_;
  int next_id_ = 1;
};

struct Launch {
  std::filesystem::path root{};                             // home/, config/, data/, run/ below it
  std::map<std::string, std::optional<std::string>> env{};  // extra or removed variables
  bool minimized = false;
  std::filesystem::path binary{};  // the build's kestrow when empty
  const Screen* screen = nullptr;  // Screen::get() when null
};

class Program {
 public:
  explicit Program(const Launch& launch);
  ~Program();  // kills the program if it still runs

  bool started() const;
  qint64 pid() const { return process_.processId(); }
  int debug_port() const { return debug_port_; }
  // Exit code once the program ends within the limit; nothing if it is still running.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  bool running() const { return process_.state() != QProcess::NotRunning; }
  std::string output();

 private:
  QProcess process_;
  int debug_port_ = 0;
};

// Seconds-free log lines of <home>/logs/kestrow.log.
std::vector<std::string> log_lines(const std::filesystem::path& home);
bool wait_log_line(const std::filesystem::path& home, const std::string& line,
                   std::chrono::milliseconds limit = std::chrono::seconds(15));

// X windows of the program on the current screen: the main window and the XEmbed tray icon,
// both of the program's window class, told apart by size.
struct XWindow {
  unsigned long id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
};
std::optional<XWindow> main_window();
std::optional<XWindow> tray_icon();
bool wait_main_window_viewable(bool viewable,
                               std::chrono::milliseconds limit = std::chrono::seconds(15));
// The window manager's state of a client window: "Normal", "Iconic", or "" (withdrawn).
std::string wm_state(unsigned long window);
// What a window manager's close button does: WM_DELETE_WINDOW to the window.
void request_close(unsigned long window);
// gdbus on the screen's session bus; its output, or nothing when it failed.
std::optional<std::string> gdbus(const Screen& screen, const QStringList& args);
void xdotool(const QStringList& args);
void screenshot(const std::filesystem::path& file);

void pump_events(std::chrono::milliseconds time);
// Polls `done` until it is true or the limit passes.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace kestrow::testing
