/*
 * Implements DBusMenu: the same dbusmenu structures and streaming operators, and slots that answer
 * a fixed flat menu whose root is id 0 and whose entries are ids 1..n. The read methods build
 * property maps through properties() and filter them with only(). Events go through clicked(),
 * which runs the chosen entry's callback. The revision never changes, so the host never needs to
 * fetch again.
 */
#include "dbus_menu.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMetaType>
#include <utility>

namespace kestrow::desktop {

QDBusArgument& operator<<(QDBusArgument& arg, const MenuLayout& item) {
  arg.beginStructure();
  arg << item.id << item.properties;
  // Naming the element type lets an empty children array still marshal as av.
  arg.beginArray(qMetaTypeId<QDBusVariant>());
  for (const QDBusVariant& child : item.children) arg << child;
  arg.endArray();
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, MenuLayout& item) {
  arg.beginStructure();
  arg >> item.id >> item.properties;
  // children is cleared first so a reused MenuLayout does not keep earlier children.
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

// The menu's one revision: its items never change while the program runs.
constexpr uint kRevision = 1;

// An empty name list means every property; requested names the item lacks are left out.
QVariantMap only(const QVariantMap& properties, const QStringList& names) {
  if (names.isEmpty()) return properties;
  QVariantMap picked;
  for (const QString& name : names) {
    if (properties.contains(name)) picked.insert(name, properties.value(name));
  }
  return picked;
}

}  // namespace

DBusMenu::DBusMenu(std::vector<DBusMenuEntry> entries, QObject* parent)
    : QObject(parent), entries_(std::move(entries)) {
  // Registering the structs and their lists lets the bus marshal the slot signatures that use
  // them.
  qDBusRegisterMetaType<MenuLayout>();
  qDBusRegisterMetaType<MenuItemProperties>();
  qDBusRegisterMetaType<QList<MenuItemProperties>>();
  qDBusRegisterMetaType<MenuEvent>();
  qDBusRegisterMetaType<QList<MenuEvent>>();
}

uint DBusMenu::GetLayout(int parent_id, int depth, const QStringList& names, MenuLayout& layout) {
  if (!known(parent_id)) {
    unknown(parent_id);
    return kRevision;
  }
  layout = {parent_id, only(properties(parent_id), names), {}};
  // Depth 0 asks for the root alone, and any other depth, -1 included, lists each entry with an
  // empty child list. For example, two entries at depth 1 give root 0 with children 1 and 2.
  if (parent_id == 0 && depth != 0) {
    for (int id = 1; id <= count(); ++id) {
      layout.children.append(
          QDBusVariant(QVariant::fromValue(MenuLayout{id, only(properties(id), names), {}})));
    }
  }
  return kRevision;
}

QList<MenuItemProperties> DBusMenu::GetGroupProperties(const QList<int>& ids,
                                                       const QStringList& names) {
  QList<MenuItemProperties> found;
  // Iterating 0..n keeps the reply in id order and drops unknown or repeated ids; an empty request
  // returns every item.
  for (int id = 0; id <= count(); ++id) {
    if (ids.isEmpty() || ids.contains(id)) found.append({id, only(properties(id), names)});
  }
  return found;
}

QDBusVariant DBusMenu::GetProperty(int id, const QString& name) {
  const QVariantMap all = properties(id);
  // The empty variant returned along with the error reply is not sent.
  if (!known(id) || !all.contains(name)) {
    sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such menu item property"));
    return {};
  }
  return QDBusVariant(all.value(name));
}

void DBusMenu::Event(int id, const QString& event_id, const QDBusVariant& /*data*/,
                     uint /*timestamp*/) {
  if (!known(id)) {
    unknown(id);
    return;
  }
  clicked(id, event_id);
}

QList<int> DBusMenu::EventGroup(const QList<MenuEvent>& events) {
  QList<int> errors;
  for (const MenuEvent& event : events) {
    if (known(event.id)) {
      // Unknown ids are reported back instead of failing the call, so the other events in the
      // group still run.
      clicked(event.id, event.event);
    } else {
      errors.append(event.id);
    }
  }
  return errors;
}

bool DBusMenu::AboutToShow(int id) {
  if (!known(id)) unknown(id);
  return false;  // nothing to update: the items never change
}

QList<int> DBusMenu::AboutToShowGroup(const QList<int>& ids, QList<int>& id_errors) {
  for (int id : ids) {
    if (!known(id)) id_errors.append(id);
  }
  return {};
}

void DBusMenu::unknown(int id) {
  sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu item %1").arg(id));
}

void DBusMenu::clicked(int id, const QString& event_id) {
  // Id 0 is the root and cannot be chosen, and other event types are ignored. Entry k is
  // entries_[k-1], which is in range since every caller checked known() first.
  if (id > 0 && event_id == QLatin1String("clicked"))
    entries_[static_cast<size_t>(id - 1)].choose();
}

QVariantMap DBusMenu::properties(int id) const {
  // For example, the label "a_b" goes out as "a__b" and is shown with a literal underscore.
  if (id == 0) return {{QStringLiteral("children-display"), QStringLiteral("submenu")}};
  if (!known(id)) return {};
  // An underscore marks the access key; a label's own underscores are doubled.
  QString label = entries_[static_cast<size_t>(id - 1)].label;
  return {{QStringLiteral("label"), label.replace(QLatin1Char('_'), QLatin1String("__"))}};
}

}  // namespace kestrow::desktop
