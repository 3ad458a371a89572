// The yardstick for the windowed program's own cost on Linux: a bare Qt Widgets tray program with
// a hidden window and a two-item menu, as the desktop's tray shows it. Not part of Kestrow.
#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QWidget window;
  window.resize(520, 700);
  QMenu menu;
  QObject::connect(menu.addAction(QStringLiteral("Open")), &QAction::triggered, &window,
                   &QWidget::show);
  QObject::connect(menu.addAction(QStringLiteral("Quit")), &QAction::triggered, &app,
                   &QApplication::quit);
  QPixmap pixels(32, 32);
  pixels.fill(Qt::darkCyan);
  QSystemTrayIcon tray{QIcon(pixels)};
  tray.setToolTip(QStringLiteral("Bare tray"));
  tray.setContextMenu(&menu);
  tray.show();
  return QApplication::exec();
}
