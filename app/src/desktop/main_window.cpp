#include "main_window.h"

#include <QCloseEvent>

#include "page_scheme.h"

namespace kestrow::desktop {

MainWindow::MainWindow(QWebEnginePage* page, const QIcon& icon) {
  setPage(page);
  setWindowTitle(QStringLiteral("Kestrow"));
  setWindowIcon(icon);
  resize(520, 700);
  setMinimumSize(400, 560);
  setUrl(page_url());
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (quitting_) {
    event->accept();
    return;
  }
  event->ignore();
  if (tray_available_ && !tray_available_()) {
    showMinimized();
  } else {
    hide();
  }
}

namespace {

void unminimize(MainWindow* window) {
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
