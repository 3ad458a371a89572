// The tray icon as a status-notifier item: the item and its menu exported on the session bus
// under a name of this process, and offered to the desktop's watcher, whose host draws them.
#pragma once

#include <functional>

#include <QDBusConnection>
#include <QObject>
#include <QPoint>
#include <QString>

#include "menu_labels.h"

namespace kestrow::desktop {

class StatusNotifier : public QObject {
  Q_OBJECT

 public:
  struct Handlers {
    std::function<void()> activate;            // the host's primary click
    std::function<void(QPoint)> context_menu;  // a host that draws no menu of its own
    std::function<void()> open;                // the menu's first item
    std::function<void()> quit;                // the menu's second item
  };

  StatusNotifier(QDBusConnection bus, const MenuLabels& labels, Handlers handlers, QObject* parent);
  ~StatusNotifier() override;

  // Whether the bus took the item's name and objects.
  bool exported() const { return exported_; }
  // Offers the item to the watcher now on the bus; a later watcher needs another offer.
  void offer();

 private:
  QDBusConnection bus_;
  QString service_;
  bool exported_ = false;
};

}  // namespace kestrow::desktop
