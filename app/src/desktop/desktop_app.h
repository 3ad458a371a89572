// The windowed start: the window, the tray, the command bridge and the start-up procedure.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QSystemTrayIcon>
#include <QWebEngineProfile>

#include "bridge.h"
#include "commands.h"
#include "desktop_state.h"
#include "main_window.h"

namespace kestrow::desktop {

class DesktopApp : public QObject {
  Q_OBJECT

 public:
  // Builds the hidden main window and its page; start() runs once the event loop is ready.
  DesktopApp(bool minimized, const std::filesystem::path& program);
  ~DesktopApp() override;

  void start();
  void show_window() { show_main_window(window_); }
  // Ends the event loop with status 0; the window does not get to veto it.
  void quit();

 private:
  bool minimized_;
  std::unique_ptr<AutostartControl> autostart_;
  std::unique_ptr<DesktopState> state_;
  CommandContext commands_;
  Bridge* bridge_ = nullptr;
  QWebEngineProfile* profile_ = nullptr;
  MainWindow* window_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
};

// Builds the shell and runs its event loop; the exit status when the loop ends.
int run_windowed(const std::vector<std::string>& arguments, bool minimized);

}  // namespace kestrow::desktop
