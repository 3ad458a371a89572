// Drives the real windowed program under Xvfb: a private X display with a system tray
// (trayer), the program as a subprocess in a temporary home, its page inspected through
// Qt WebEngine's remote debugging (the DevTools protocol) and its windows through X.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QJsonValue>
#include <QProcess>
#include <QWebSocket>

namespace kestrow::testing {

// One Xvfb display with trayer as the tray, for the whole test program.
class Screen {
 public:
  static Screen& get();  // started on first use, ended with the process
  const std::string& display() const { return display_; }
  bool ok() const { return ok_; }
  void stop();

 private:
  Screen();
  std::string display_;
  bool ok_ = false;
  std::unique_ptr<QProcess> xvfb_;
  std::unique_ptr<QProcess> tray_;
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
  std::filesystem::path root;                             // home/, config/, data/, run/ below it
  std::map<std::string, std::optional<std::string>> env;  // extra or removed variables
  bool minimized = false;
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

// X windows of the program: the main window (a top-level window of class "kestrow") and the
// tray icon (a window of the same class embedded in the tray).
struct XWindow {
  unsigned long id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
};
std::optional<XWindow> main_window();
std::optional<XWindow> tray_icon();
bool wait_main_window_viewable(bool viewable,
                               std::chrono::milliseconds limit = std::chrono::seconds(15));
// What a window manager's close button does: WM_DELETE_WINDOW to the window.
void request_close(unsigned long window);
void xdotool(const QStringList& args);
void screenshot(const std::filesystem::path& file);

void pump_events(std::chrono::milliseconds time);

}  // namespace kestrow::testing
