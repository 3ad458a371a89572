#include "main_window.h"

#include <QCloseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <chrono>

#include "focus.h"
#include "window_rules.h"

namespace kestrow::desktop {
namespace {

// How long the desktop gets to act on a minimize request before the window checks whether it
// is still the active one.
constexpr std::chrono::milliseconds kMinimizeSettle{500};

// How long the window manager gets to put its frame around a shown window.
constexpr std::chrono::milliseconds kFrameSettle{300};

// The window's size and its least size, in logical pixels.
constexpr QSize kSize{520, 700};
constexpr QSize kLeast{400, 560};
// The name under which the page library finds the desktop's state on its view.
constexpr char kPageStateProperty[] = "kestrowDesktop";

}  // namespace

MainWindow::MainWindow(IconMaker make_icon, PageMaker make_page)
    : make_icon_(std::move(make_icon)), make_page_(std::move(make_page)) {
  setWindowTitle(QStringLiteral("Kestrow"));
  resize(kSize);
  setMinimumSize(kLeast);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

void MainWindow::set_page_state(const QString& state) {
  page_state_ = state;
  if (page_ != nullptr) page_->setProperty(kPageStateProperty, page_state_);
}

void MainWindow::fit_screen() {
  const QScreen* on = screen();
  if (on == nullptr) return;
  // The frame is the window manager's: known only once the window is shown, so the window is
  // fitted again then.
  const QRect area = on->availableGeometry();
  const QSize frame = frameGeometry().size() - geometry().size();
  const QSize room = area.size() - frame;
  setMinimumSize(kLeast.boundedTo(room));
  // A minimized window is left where it is: moving it could bring it back.
  if (minimized()) return;
  if (width() > room.width() || height() > room.height()) resize(size().boundedTo(room));
  // Placed partly off the screen: moved inside it.
  const QRect outer = frameGeometry();
  if (isVisible() && !area.contains(outer)) {
    const int x =
        std::clamp(outer.x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width()));
    const int y =
        std::clamp(outer.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height()));
    move(x, y);
  }
}

void MainWindow::ensure_page() {
  if (page_ != nullptr || minimized()) return;
  page_ = make_page_(this);
  if (!page_state_.isEmpty()) page_->setProperty(kPageStateProperty, page_state_);
  layout()->addWidget(page_);
  setFocusProxy(page_);
  page_->setFocus();
}

void MainWindow::showEvent(QShowEvent* event) {
  // Before the window reaches the screen, minimized or not.
  if (make_icon_) {
    setWindowIcon(make_icon_());
    make_icon_ = nullptr;
  }
  if (!watching_screen_ && windowHandle() != nullptr) {
    // Moved to another screen: it fits that one.
    watching_screen_ = true;
    connect(windowHandle(), &QWindow::screenChanged, this, [this] { fit_screen(); });
  }
  fit_screen();
  QTimer::singleShot(kFrameSettle, this, [this] { fit_screen(); });
  ensure_page();
  QWidget::showEvent(event);
}

void MainWindow::changeEvent(QEvent* event) {
  // Restored by the desktop (its taskbar, its window list) after the shell minimized it: on
  // Wayland the window learns it only from becoming active.
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && !minimize_pending_) {
    note_restored();
  }
  if ((event->type() == QEvent::WindowStateChange || event->type() == QEvent::ActivationChange) &&
      isVisible()) {
    ensure_page();
  }
  QWidget::changeEvent(event);
}

void MainWindow::minimize() {
  if (ignores_minimize_) {
    hide();
    return;
  }
  minimized_by_program_ = true;
  minimize_pending_ = true;
  showMinimized();
  // A desktop that ignores the request leaves the window active: then hiding is the only
  // visible answer to a close, and a new launch brings the window back.
  QTimer::singleShot(kMinimizeSettle, this, [this] {
    if (!minimize_pending_) return;  // shown again meanwhile
    minimize_pending_ = false;
    if (!isVisible() || !isActiveWindow()) return;
    ignores_minimize_ = true;
    minimized_by_program_ = false;
    hide();
    if (minimize_ignored_) minimize_ignored_();
  });
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (quitting_) {
    event->accept();
    return;
  }
  event->ignore();
  if (tray_available_ && !tray_available_()) {
    minimize();
  } else {
    hide();
  }
}

namespace {

// The Qt window under the shared rules. `token` is the launcher's activation token of a later
// launch, or empty.
class QtWindowControl final : public WindowControl {
 public:
  QtWindowControl(MainWindow* window, std::string token)
      : window_(window), token_(std::move(token)) {}

  std::optional<bool> is_minimized() override { return window_->minimized(); }
  std::optional<bool> is_visible() override { return window_->isVisible(); }
  void unminimize() override {
    window_->note_restored();
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
  }
  // On Wayland without a token, a window that is shown already is shown afresh: the desktop
  // then brings it forward, minimized or covered.
  void show() override {
    if (on_wayland() && token_.empty() && window_->isVisible()) window_->hide();
    window_->show();
  }
  void hide() override { window_->hide(); }
  void focus() override { request_focus(window_, token_); }

 private:
  MainWindow* window_;
  std::string token_;
};

}  // namespace

void show_main_window(MainWindow* window, const std::string& token) {
  if (!window) return;
  QtWindowControl control(window, token);
  show_window(control);
}

void toggle_main_window(MainWindow* window) {
  if (!window) return;
  QtWindowControl control(window, {});
  toggle_window(control);
}

}  // namespace kestrow::desktop
