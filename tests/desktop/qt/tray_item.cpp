/*
 * Reads and drives a status-notifier item through the injected Gdbus runner, so the same code
 * works on whichever bus that runner targets. Each TrayItem method is one gdbus call on the item's
 * service. The menu methods first read the item's Menu property to find the menu's object path,
 * then call the dbusmenu interface there. registered_item reads the watcher's list of registered
 * items and turns each entry into a service and a path. Given a pid, it keeps the first entry
 * whose bus connection that process owns.
 */
#include "tray_item.h"

#include <QRegularExpression>

namespace kestrow::testing {

std::string TrayItem::call(const QString& object, const QString& method, QStringList args) const {
  // The trailing "--" ends gdbus's own options, so arguments such as "-1" reach the method. A
  // failed call yields an empty string, which the parsers below treat as no match.
  const QStringList all = {"call", "--dest",   service, "--object-path",
                           object, "--method", method,  "--"};
  return gdbus(all + args).value_or("");
}

std::string TrayItem::property(const char* name) const {
  return call(path, "org.freedesktop.DBus.Properties.Get", {"org.kde.StatusNotifierItem", name});
}

void TrayItem::activate() const { call(path, "org.kde.StatusNotifierItem.Activate", {"0", "0"}); }

QString TrayItem::menu() const {
  // gdbus prints the property as a variant holding an objectpath. The quoted path is captured, or
  // an empty string comes back when the answer has none.
  static const QRegularExpression menu_path("objectpath '([^']+)'");
  return menu_path.match(QString::fromStdString(property("Menu"))).captured(1);
}

std::vector<std::pair<QString, QString>> TrayItem::menu_items() const {
  const QString layout = QString::fromStdString(
      call(menu(), "com.canonical.dbusmenu.GetLayout", {"0", "-1", "['label']"}));
  // Each layout entry prints as (id, {props}, children). For example, "(3, {'label': <'Quit'>}"
  // gives the pair ("Quit", "3"). Nested entries are found too, in document order.
  static const QRegularExpression entry(R"(\((\d+), \{[^}]*'label': <'([^']*)'>)");
  std::vector<std::pair<QString, QString>> items;
  for (auto it = entry.globalMatch(layout); it.hasNext();) {
    const auto m = it.next();
    items.emplace_back(m.captured(2), m.captured(1));
  }
  return items;
}

QStringList TrayItem::menu_labels() const {
  QStringList labels;
  for (const auto& item : menu_items()) labels << item.first;
  return labels;
}

void TrayItem::choose(const QString& id) const {
  call(menu(), "com.canonical.dbusmenu.Event", {id, "clicked", "<int32 0>", "0"});
}

std::optional<TrayItem> registered_item(const Gdbus& gdbus, std::optional<qint64> pid) {
  const auto items =
      gdbus({"call", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
             "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
             "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"});
  if (!items) return std::nullopt;
  // "service/path", "service@/path", or the bare service name, whose item is at the protocol's
  // default path, as GNOME's AppIndicator extension lists an item registered by its name.
  static const QRegularExpression entry("'([^'/@]+)@?(/[^']*)?'");
  for (auto it = entry.globalMatch(QString::fromStdString(*items)); it.hasNext();) {
    const auto m = it.next();
    TrayItem item{gdbus, m.captured(1), m.captured(2)};
    if (item.path.isEmpty()) item.path = "/StatusNotifierItem";
    if (pid) {
      const auto owner =
          gdbus({"call", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                 "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", item.service});
      // The bus daemon answers "(uint32 N,)\n" with the owner's pid. Any other answer, including a
      // failed call, skips the entry.
      if (!owner || *owner != "(uint32 " + std::to_string(*pid) + ",)\n") continue;
    }
    return item;
  }
  return std::nullopt;
}

}  // namespace kestrow::testing
