/*
 * Serves a fixed, flat tray menu over D-Bus in the dbusmenu shape that a status-notifier host
 * reads. The three structs are the wire forms of a layout node, an item's properties and an event.
 * The constructor registers their streaming operators so the bus can marshal them. The host reads
 * id 0 (the root) and ids 1..n (one per entry, in order) through GetLayout or GetGroupProperties,
 * then sends Event or EventGroup; a "clicked" on item k runs entries_[k-1].choose. Nothing changes
 * after construction, so every reply carries the same revision and AboutToShow never asks for a
 * refresh.
 */
#include "dbus_menu.h"

#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QList>
#include <QStringList>
#include <QVariantMap>
#include <utility>

namespace kestrow::desktop {

// (ia{sv}av): an item, its properties and its children, each child a variant holding another.
struct MenuLayout {
  // 0 is the root; 1..n are the entries in their given order.
  int id = 0;
  QVariantMap properties;
  // Each child is a QDBusVariant wrapping another MenuLayout, as the av part of the signature
  // requires.
  QList<QDBusVariant> children;
};

// (ia{sv})
struct MenuItemProperties {
  int id = 0;
  QVariantMap properties;
};
using MenuItemPropertiesList = QList<MenuItemProperties>;

// (isvu)
struct MenuEvent {
  int id = 0;
  QString event;
  QDBusVariant data;
  uint timestamp = 0;
};
using MenuEventList = QList<MenuEvent>;

}  // namespace kestrow::desktop

// Declared so QVariant::fromValue can wrap a MenuLayout as a child and the bus can register these
// types.
Q_DECLARE_METATYPE(kestrow::desktop::MenuLayout)
Q_DECLARE_METATYPE(kestrow::desktop::MenuItemProperties)
Q_DECLARE_METATYPE(kestrow::desktop::MenuEvent)

namespace kestrow::desktop {

// Naming the element type lets an empty children list still marshal with element type v.
QDBusArgument& operator<<(QDBusArgument& arg, const MenuLayout& item) {
  arg.beginStructure();
  arg << item.id << item.properties;
  arg.beginArray(qMetaTypeId<QDBusVariant>());
  for (const QDBusVariant& child : item.children) arg << child;
  arg.endArray();
  arg.endStructure();
  return arg;
}

// Reads elements until atEnd; children is cleared first so a reused object does not keep earlier
// children.
const QDBusArgument& operator>>(const QDBusArgument& arg, MenuLayout& item) {
  arg.beginStructure();
  arg >> item.id >> item.properties;
  arg.beginArray();
  item.children.clear();
  while (!arg.atEnd()) {
    QDBusVariant child;
    arg >> child;
    item.children.append(child);
  }
  arg.endArray();
  arg.endStructure();
  return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const MenuItemProperties& item) {
  arg.beginStructure();
  arg << item.id << item.properties;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, MenuItemProperties& item) {
  arg.beginStructure();
  arg >> item.id >> item.properties;
  arg.endStructure();
  return arg;
}

// The field order must match the (isvu) signature and the reading operator below.
QDBusArgument& operator<<(QDBusArgument& arg, const MenuEvent& event) {
  arg.beginStructure();
  arg << event.id << event.event << event.data << event.timestamp;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, MenuEvent& event) {
  arg.beginStructure();
  arg >> event.id >> event.event >> event.data >> event.timestamp;
  arg.endStructure();
  return arg;
}

namespace {

// The menu's own revision: its items never change while the program runs.
constexpr uint kRevision = 1;

// An empty name list means every property. Requested names the item lacks are left out, so names
// {"label"} on the root's {children-display} give an empty map.
QVariantMap only(const QVariantMap& properties, const QStringList& names) {
  if (names.isEmpty()) return properties;
  QVariantMap picked;
  for (const QString& name : names) {
    if (properties.contains(name)) picked.insert(name, properties.value(name));
  }
  return picked;
}

// Slot and property names are the interface's own: the bus calls them by these names.
class DBusMenu : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
  Q_PROPERTY(uint Version READ version)
  Q_PROPERTY(QString TextDirection READ text_direction)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(QStringList IconThemePath READ icon_theme_path)

 public:
  // Without these registrations the bus could not marshal the slots whose signatures use these
  // types.
  DBusMenu(std::vector<DBusMenuEntry> entries, QObject* parent)
      : QObject(parent), entries_(std::move(entries)) {
    qDBusRegisterMetaType<MenuLayout>();
    qDBusRegisterMetaType<MenuItemProperties>();
    qDBusRegisterMetaType<MenuItemPropertiesList>();
    qDBusRegisterMetaType<MenuEvent>();
    qDBusRegisterMetaType<MenuEventList>();
  }

  // Fixed values the host reads as properties: interface version 3, left-to-right text, normal
  // status and no extra icon theme path.
  static uint version() { return 3; }
  static QString text_direction() { return QStringLiteral("ltr"); }
  static QString status() { return QStringLiteral("normal"); }
  static QStringList icon_theme_path() { return {}; }

 public slots:
  // The bus finds parameter types by their full names: no aliases in these signatures.
  uint GetLayout(int parent_id, int depth, const QStringList& names,
                 kestrow::desktop::MenuLayout& layout) {
    // After sendErrorReply the returned revision is not sent; the host gets an InvalidArgs error.
    if (!known(parent_id)) {
      unknown(parent_id);
      return kRevision;
    }
    layout = {parent_id, only(properties(parent_id), names), {}};
    // Only the root has children, and depth 0 asks for the node alone. Any other depth, -1
    // included, lists each entry once with an empty child list; for example, three entries at
    // depth -1 give root 0 with children 1, 2 and 3.
    if (parent_id == 0 && depth != 0) {
      for (int id = 1; id <= count(); ++id) {
        layout.children.append(
            QDBusVariant(QVariant::fromValue(MenuLayout{id, only(properties(id), names), {}})));
      }
    }
    return kRevision;
  }

  MenuItemPropertiesList GetGroupProperties(const QList<int>& ids, const QStringList& names) {
    MenuItemPropertiesList found;
    // Walking ids 0..n keeps the reply in id order and ignores unknown or repeated requested ids;
    // an empty id list returns all n+1 items.
    for (int id = 0; id <= count(); ++id) {
      if (ids.isEmpty() || ids.contains(id)) found.append({id, only(properties(id), names)});
    }
    return found;
  }

  QDBusVariant GetProperty(int id, const QString& name) {
    const QVariantMap all = properties(id);
    // An unknown id and a missing property give the same error, and the empty variant returned
    // with it is not sent.
    if (!known(id) || !all.contains(name)) {
      sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such menu item property"));
      return {};
    }
    return QDBusVariant(all.value(name));
  }

  void Event(int id, const QString& event_id, const QDBusVariant& /*data*/, uint /*timestamp*/) {
    if (!known(id)) {
      unknown(id);
      return;
    }
    // The root cannot be chosen, and events other than "clicked" are accepted and ignored. Item k
    // is entries_[k-1], which is in range because known() passed.
    if (event_id == QLatin1String("clicked") && id > 0) {
      entries_[static_cast<size_t>(id - 1)].choose();
    }
  }

  // Unknown ids are collected and returned instead of failing the call, so the known events in the
  // same group still run.
  QList<int> EventGroup(const QList<kestrow::desktop::MenuEvent>& events) {
    QList<int> errors;
    for (const MenuEvent& event : events) {
      if (known(event.id)) {
        if (event.event == QLatin1String("clicked") && event.id > 0) {
          entries_[static_cast<size_t>(event.id - 1)].choose();
        }
      } else {
        errors.append(event.id);
      }
    }
    return errors;
  }

  bool AboutToShow(int id) {
    if (!known(id)) unknown(id);
    return false;  // nothing to update: the items never change
  }

  // No id ever needs an update, so the returned list is empty; only unknown ids go into the out
  // parameter.
  QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& id_errors) {
    for (int id : ids) {
      if (!known(id)) id_errors.append(id);
    }
    return {};
  }

 signals:
  void LayoutUpdated(uint revision, int parent);

 private:
  int count() const { return static_cast<int>(entries_.size()); }
  // Valid ids run from 0 to count(), so an entry's id is its index plus one.
  bool known(int id) const { return id >= 0 && id <= count(); }
  void unknown(int id) {
    sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu item %1").arg(id));
  }

  // The root's single property marks it as holding a submenu, and an entry has only a label. For
  // example, "my_app" is sent as "my__app" so the host shows a literal underscore instead of an
  // access key.
  QVariantMap properties(int id) const {
    if (id == 0) return {{QStringLiteral("children-display"), QStringLiteral("submenu")}};
    if (!known(id)) return {};
    // An underscore marks the access key; a label's own underscores are doubled.
    QString label = entries_[static_cast<size_t>(id - 1)].label;
    return {{QStringLiteral("label"), label.replace(QLatin1Char('_'), QLatin1String("__"))}};
  }

  std::vector<DBusMenuEntry> entries_;
};

}  // namespace

// The result belongs to parent's object tree, and the concrete class stays private to this file.
QObject* make_dbus_menu(std::vector<DBusMenuEntry> entries, QObject* parent) {
  return new DBusMenu(std::move(entries), parent);
}

}  // namespace kestrow::desktop

#include "dbus_menu.moc"
