// The one main window: the status page in a web view. Closing it only hides it.
#pragma once

#include <QWebEngineView>
#include <functional>

namespace kestrow::desktop {

class MainWindow : public QWebEngineView {
  Q_OBJECT

 public:
  // Created hidden; the page starts loading at once.
  MainWindow(QWebEnginePage* page, const QIcon& icon);

  // Lets the next close through: Quit must not be cancelled by the hide-on-close rule.
  void set_quitting() { quitting_ = true; }
  // Asked on every close request: hide when a tray can bring the window back, else minimize.
  void set_tray_check(std::function<bool()> tray_available) {
    tray_available_ = std::move(tray_available);
  }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  bool quitting_ = false;
  std::function<bool()> tray_available_;
};

// Leave the minimized state, become visible, take the focus.
void show_main_window(MainWindow* window);
// The tray's left click: restore a minimized window, hide a visible one, show a hidden one.
void toggle_main_window(MainWindow* window);

}  // namespace kestrow::desktop
