/*
 * Implements the main window, which creates its web content through make_page_ only when it is
 * first shown while not minimized. It turns close requests into hiding or minimizing unless
 * quitting has been set. The free functions show, restore or hide the window for the tray and for
 * relaunches.
 */
#include "main_window.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace kestrow::desktop {

MainWindow::MainWindow(const QIcon& icon, PageMaker make_page) : make_page_(std::move(make_page)) {
  setWindowTitle(QStringLiteral("Kestrow"));
  setWindowIcon(icon);
  resize(520, 700);
  setMinimumSize(400, 560);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

void MainWindow::ensure_page() {
  // A minimized start delays page creation until the window is restored; once page_ is set this
  // does nothing, so the page is made only once.
  if (page_ != nullptr || isMinimized()) return;
  page_ = make_page_(this);
  layout()->addWidget(page_);
  setFocusProxy(page_);
  page_->setFocus();
}

void MainWindow::showEvent(QShowEvent* event) {
  ensure_page();
  QWidget::showEvent(event);
}

void MainWindow::changeEvent(QEvent* event) {
  // Restored from the taskbar after a start that left the window minimized.
  if (event->type() == QEvent::WindowStateChange && isVisible()) ensure_page();
  QWidget::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (quitting_) {
    event->accept();
    return;
  }
  // With no tray to bring it back, the window minimizes so it stays reachable from the taskbar;
  // with no check set, it hides.
  event->ignore();
  if (tray_available_ && !tray_available_()) {
    showMinimized();
  } else {
    hide();
  }
}

namespace {

void unminimize(MainWindow* window) {
  // Clears only the minimized bit and keeps a maximized or full-screen state.
  window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
}

void focus(MainWindow* window) {
  window->raise();
  window->activateWindow();
}

}  // namespace

void show_main_window(MainWindow* window) {
  if (!window) return;
  unminimize(window);
  window->show();
  focus(window);
}

void toggle_main_window(MainWindow* window) {
  if (!window) return;
  const bool minimized = window->isMinimized();
  const bool visible = window->isVisible();
  if (minimized) {
    unminimize(window);
    window->show();
    focus(window);
  } else if (visible) {
    window->hide();
  } else {
    window->show();
    focus(window);
  }
}

}  // namespace kestrow::desktop
