// The program's status-notifier item and its menu as a tray host sees them, through gdbus on
// whichever session bus the host uses.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include <QtGlobal>

namespace kestrow::testing {

// Runs gdbus with these arguments ("call", "--dest", …) on the host's bus: its output, or
// nothing when it failed.
using Gdbus = std::function<std::optional<std::string>(const QStringList& args)>;

struct TrayItem {
  Gdbus gdbus;
  QString service;
  QString path;

  std::string call(const QString& object, const QString& method, QStringList args = {}) const;
  std::string property(const char* name) const;
  // The host's left click.
  void activate() const;
  // The object path of the item's menu.
  QString menu() const;
  // The menu's items in order: label and id.
  std::vector<std::pair<QString, QString>> menu_items() const;
  QStringList menu_labels() const;
  void choose(const QString& id) const;
};

// The item registered with the watcher; with `pid`, the one that process owns.
std::optional<TrayItem> registered_item(const Gdbus& gdbus,
                                        std::optional<qint64> pid = std::nullopt);

}  // namespace kestrow::testing
