/*
 * Builds the Qt tray icon and its Open and Quit menu. A primary click toggles the main window,
 * Open shows it, and Quit calls the function it was given.
 */
#include "tray.h"

#include <QAction>
#include <QMenu>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "menu_labels.h"

namespace kestrow::desktop {

QSystemTrayIcon* create_tray(MainWindow* window, const std::function<void()>& quit,
                             QObject* parent) {
  const MenuLabels labels = menu_labels();
  // QMenu accepts only a widget parent, so it is freed through deleteLater when `parent` is
  // destroyed.
  auto* menu = new QMenu();
  QObject::connect(parent, &QObject::destroyed, menu, &QObject::deleteLater);
  QAction* open = menu->addAction(QString::fromStdString(labels.open));
  open->setObjectName(QStringLiteral("open"));
  QAction* quit_item = menu->addAction(QString::fromStdString(labels.quit));
  quit_item->setObjectName(QStringLiteral("quit"));
  QObject::connect(open, &QAction::triggered, window, [window] { show_main_window(window); });
  // quit is captured by copy, so the caller's function need not outlive this call.
  QObject::connect(quit_item, &QAction::triggered, parent, [quit] { quit(); });

  const QPixmap image(QStringLiteral(":/kestrow/icons/32x32.png"));
  if (image.isNull()) fatal("tray icon bytes decode");
  auto* tray = new QSystemTrayIcon(QIcon(image), parent);
  tray->setToolTip(QStringLiteral("Kestrow"));
  tray->setContextMenu(menu);
  QObject::connect(tray, &QSystemTrayIcon::activated, window,
                   [window](QSystemTrayIcon::ActivationReason reason) {
                     // Only Trigger toggles the window; context clicks are left to the menu set
                     // above, and double and middle clicks do nothing.
                     if (reason == QSystemTrayIcon::Trigger) toggle_main_window(window);
                   });
  tray->show();
  return tray;
}

}  // namespace kestrow::desktop
