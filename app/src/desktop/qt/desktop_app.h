// The Qt shell (qt/): the Linux window with its web page and the page's loader, the tray over
// D-Bus and the Qt side of the one-instance guard. It includes Qt, the desktop's shared parts
// and the core; never win32/.
//
// The windowed start: the window, the tray, the command bridge and the start-up procedure.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "commands.h"
#include "desktop_look.h"
#include "desktop_state.h"
#include "main_window.h"
#include "page_entry.h"
#include "tray.h"

namespace kestrow::desktop {

class DesktopApp : public QObject {
  Q_OBJECT

 public:
  // Builds the hidden main window, without its page; start() runs once the event loop is ready.
  DesktopApp(bool minimized, const std::filesystem::path& program);
  ~DesktopApp() override;

  void start();
  // A later launch: shows the window with the focus its launcher's token allows.
  void show_window(const QString& token) { show_main_window(window_, token.toStdString()); }
  // Ends the event loop with status 0; the window does not get to veto it.
  void quit();

 private:
  // Whether a tray can show the icon now; without one the window minimizes instead of
  // hiding, and the log says so once.
  bool tray_available();
  // The window's page, from the page library, on the window's first show.
  QWidget* make_page(QWidget* window);
  // Hands the page the desktop's look and whether a tray is there, when either changed.
  void update_page_state();

  bool minimized_;
  bool noted_no_tray_ = false;
  bool noted_hiding_ = false;
  std::unique_ptr<AutostartControl> autostart_;
  std::unique_ptr<DesktopState> state_;
  CommandContext commands_;
  CommandCall call_;
  MainWindow* window_ = nullptr;
  Tray* tray_ = nullptr;
  DesktopLook* look_ = nullptr;
  QString page_state_;
};

// Builds the shell around the one-instance socket and runs its event loop; the exit status
// when the loop ends.
int run_desktop(const std::vector<std::string>& arguments, bool minimized, int instance_socket);

}  // namespace kestrow::desktop
