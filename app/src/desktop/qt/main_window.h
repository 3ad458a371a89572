// The one main window. Its page is made the first time the window is shown (not minimized)
// and then lives as long as the window. Closing the window only hides it.
#pragma once

#include <functional>
#include <string>

#include <QString>
#include <QWidget>

namespace kestrow::desktop {

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // Makes the page as a child of the window.
  using PageMaker = std::function<QWidget*(QWidget* window)>;

  // Makes the window's icon.
  using IconMaker = std::function<QIcon()>;

  // Created hidden, without its page and without its icon: both are made at the first show, so
  // that a start that never shows the window never decodes the icon's images.
  MainWindow(IconMaker make_icon, PageMaker make_page);

  // Lets the next close through: Quit must not be cancelled by the hide-on-close rule.
  void set_quitting() { quitting_ = true; }
  // Asked on every close request: hide when a tray can bring the window back, else minimize.
  void set_tray_check(std::function<bool()> tray_available) {
    tray_available_ = std::move(tray_available);
  }
  // Told once, when the desktop turns out to ignore minimize requests: the window hides then.
  void set_minimize_ignored(std::function<void()> noted) { minimize_ignored_ = std::move(noted); }

  // Minimizes the window, or hides it where the desktop ignores minimizing (sway, for one).
  void minimize();
  // Minimized as far as the shell knows. Wayland does not tell a program that its window is
  // minimized, so the shell's own record counts as well as the toolkit's state.
  bool minimized() const { return isMinimized() || minimized_by_program_; }
  void note_restored() { minimized_by_program_ = minimize_pending_ = false; }
  // The desktop ignored a minimize request: closing hides the window from then on.
  bool ignores_minimize() const { return ignores_minimize_; }

  // What the page shows of the desktop (its look, whether a tray is there), as JSON text; handed
  // to the page now and whenever it is made.
  void set_page_state(const QString& state);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ensure_page();
  // Size and minimum held to the available area of the screen the window is on.
  void fit_screen();

  IconMaker make_icon_;
  PageMaker make_page_;
  QWidget* page_ = nullptr;
  QString page_state_;
  bool watching_screen_ = false;
  bool quitting_ = false;
  bool minimized_by_program_ = false;
  bool minimize_pending_ = false;  // asked, not yet checked
  bool ignores_minimize_ = false;
  std::function<bool()> tray_available_;
  std::function<void()> minimize_ignored_;
};

// Leave the minimized state, become visible, take the focus; `token` is the launcher's
// activation token of a later launch, or empty.
void show_main_window(MainWindow* window, const std::string& token = {});
// The tray's left click: restore a minimized window, hide a visible one, show a hidden one.
void toggle_main_window(MainWindow* window);

}  // namespace kestrow::desktop
