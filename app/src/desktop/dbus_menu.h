// The tray menu as a status-notifier host reads it: the com.canonical.dbusmenu interface over a
// flat list of plain items, each chosen by a "clicked" event.
#pragma once

#include <functional>
#include <vector>

#include <QObject>
#include <QString>

namespace kestrow::desktop {

struct DBusMenuEntry {
  QString label;
  std::function<void()> choose;
};

// The object to register on a bus at the item's menu path; owned by `parent`. Items get the ids
// 1, 2, ... in order; 0 is the root that holds them.
QObject* make_dbus_menu(std::vector<DBusMenuEntry> entries, QObject* parent);

}  // namespace kestrow::desktop
