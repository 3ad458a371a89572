// The tray menu as a status-notifier host reads it: the com.canonical.dbusmenu interface over a
// flat list of plain items, each chosen by a "clicked" event.
#pragma once

#include <functional>
#include <vector>

#include <QDBusContext>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace kestrow::desktop {

struct DBusMenuEntry {
  QString label;
  std::function<void()> choose;
};

// (ia{sv}av): an item, its properties and its children, each child a variant holding another.
struct MenuLayout {
  int id = 0;
  QVariantMap properties;
  QList<QDBusVariant> children;
};

// (ia{sv})
struct MenuItemProperties {
  int id = 0;
  QVariantMap properties;
};

// (isvu)
struct MenuEvent {
  int id = 0;
  QString event;
  QDBusVariant data;
  uint timestamp = 0;
};

// The object to register on a bus at the item's menu path. Items get the ids 1, 2, ... in
// order; 0 is the root that holds them. Slot, signal and property names are the interface's
// own, and parameter types are written in full: the bus finds them by these names.
class DBusMenu : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
  Q_PROPERTY(uint Version READ version)
  Q_PROPERTY(QString TextDirection READ text_direction)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(QStringList IconThemePath READ icon_theme_path)

 public:
  DBusMenu(std::vector<DBusMenuEntry> entries, QObject* parent);

  static uint version() { return 3; }
  static QString text_direction() { return QStringLiteral("ltr"); }
  static QString status() { return QStringLiteral("normal"); }
  static QStringList icon_theme_path() { return {}; }

 public slots:
  uint GetLayout(int parent_id, int depth, const QStringList& names,
                 kestrow::desktop::MenuLayout& layout);
  QList<kestrow::desktop::MenuItemProperties> GetGroupProperties(const QList<int>& ids,
                                                                 const QStringList& names);
  QDBusVariant GetProperty(int id, const QString& name);
  void Event(int id, const QString& event_id, const QDBusVariant& data, uint timestamp);
  QList<int> EventGroup(const QList<kestrow::desktop::MenuEvent>& events);
  bool AboutToShow(int id);
  QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& id_errors);

 signals:
  void LayoutUpdated(uint revision, int parent);

 private:
  int count() const { return static_cast<int>(entries_.size()); }
  bool known(int id) const { return id >= 0 && id <= count(); }
  void unknown(int id);
  void clicked(int id, const QString& event_id);
  QVariantMap properties(int id) const;

  std::vector<DBusMenuEntry> entries_;
};

}  // namespace kestrow::desktop

Q_DECLARE_METATYPE(kestrow::desktop::MenuLayout)
Q_DECLARE_METATYPE(kestrow::desktop::MenuItemProperties)
Q_DECLARE_METATYPE(kestrow::desktop::MenuEvent)
