#include "status_notifier.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QImage>
#include <QtEndian>
#include <utility>

#include "app_id.h"
#include "dbus_menu.h"

namespace kestrow::desktop {

QDBusArgument& operator<<(QDBusArgument& arg, const Pixmap& pixmap) {
  arg.beginStructure();
  arg << pixmap.width << pixmap.height << pixmap.pixels;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, Pixmap& pixmap) {
  arg.beginStructure();
  arg >> pixmap.width >> pixmap.height >> pixmap.pixels;
  arg.endStructure();
  return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const ToolTip& tip) {
  arg.beginStructure();
  arg << tip.icon_name << tip.icon << tip.title << tip.text;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, ToolTip& tip) {
  arg.beginStructure();
  arg >> tip.icon_name >> tip.icon >> tip.title >> tip.text;
  arg.endStructure();
  return arg;
}

namespace {

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/StatusNotifierItem/Menu";

QList<Pixmap> icon_pixmaps() {
  QList<Pixmap> list;
  for (const int size : kTrayIconSizes) {
    const QImage image = QImage(QStringLiteral(":/kestrow/icons/%1x%1.png").arg(size))
                             .convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) continue;
    Pixmap pixmap{image.width(), image.height(), {}};
    pixmap.pixels.resize(static_cast<qsizetype>(image.width()) * image.height() * 4);
    auto* out = reinterpret_cast<uchar*>(pixmap.pixels.data());
    for (int y = 0; y < image.height(); ++y) {
      const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x, out += 4) qToBigEndian(line[x], out);
    }
    list.append(pixmap);
  }
  return list;
}

}  // namespace

StatusNotifier::StatusNotifier(QDBusConnection bus, const MenuLabels& labels, Handlers handlers,
                               QObject* parent)
    : QObject(parent),
      bus_(std::move(bus)),
      service_(QStringLiteral("org.kde.StatusNotifierItem-%1-1")
                   .arg(QCoreApplication::applicationPid())),
      handlers_(std::move(handlers)),
      icon_(icon_pixmaps()) {
  qDBusRegisterMetaType<Pixmap>();
  qDBusRegisterMetaType<QList<Pixmap>>();
  qDBusRegisterMetaType<ToolTip>();
  auto* menu = new DBusMenu({{QString::fromStdString(labels.open), handlers_.open},
                             {QString::fromStdString(labels.quit), handlers_.quit}},
                            this);
  constexpr auto kExport = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                           QDBusConnection::ExportAllProperties;
  exported_ = bus_.registerObject(QString::fromLatin1(kItemPath), this, kExport) &&
              bus_.registerObject(QString::fromLatin1(kMenuPath), menu, kExport) &&
              bus_.registerService(service_);
}

StatusNotifier::~StatusNotifier() {
  bus_.unregisterService(service_);
  bus_.unregisterObject(QString::fromLatin1(kMenuPath));
  bus_.unregisterObject(QString::fromLatin1(kItemPath));
}

void StatusNotifier::offer() {
  if (!exported_) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kWatcher), QString::fromLatin1(kWatcherPath),
      QString::fromLatin1(kWatcher), QStringLiteral("RegisterStatusNotifierItem"));
  // Offered by its object path, which the watcher pairs with this connection's unique name.
  // Offered by the bus name instead, GNOME's AppIndicator extension also watches that name, and
  // when the name's first report comes after the item's properties have been read it drops them,
  // then the item: about one start in three had no icon.
  call << QString::fromLatin1(kItemPath);
  // The answer carries nothing to act on: a watcher that refuses leaves no tray to show in.
  bus_.asyncCall(call);
}

QString StatusNotifier::id() { return QString::fromLatin1(kAppId); }

QDBusObjectPath StatusNotifier::menu() { return QDBusObjectPath(QString::fromLatin1(kMenuPath)); }

void StatusNotifier::Activate(int /*x*/, int /*y*/) { handlers_.activate(); }

void StatusNotifier::ContextMenu(int x, int y) { handlers_.context_menu(QPoint(x, y)); }

// The middle button and the wheel do nothing.
void StatusNotifier::SecondaryActivate(int /*x*/, int /*y*/) {}

void StatusNotifier::Scroll(int /*delta*/, const QString& /*orientation*/) {}

}  // namespace kestrow::desktop
