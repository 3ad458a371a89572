/*
 * Publishes the tray icon over the session D-Bus. Marshalling operators carry the icon and tooltip
 * structures. An exported Item object answers the host's property reads and forwards its clicks to
 * the Handlers. StatusNotifier registers that item and a menu object under a per-process service
 * name, then asks the watcher to list it. The constructor registers the metatypes before exporting
 * anything, and offer() acts only when every registration has succeeded.
 */
#include "status_notifier.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QImage>
#include <QList>
#include <QtEndian>
#include <utility>
#include <vector>

#include "app_id.h"
#include "dbus_menu.h"

namespace kestrow::desktop {

// (iiay): one size of the icon, ARGB32 pixels in network byte order.
struct Pixmap {
  int width = 0;
  int height = 0;
  QByteArray pixels;
};
using PixmapList = QList<Pixmap>;

// (sa(iiay)ss): icon name, icon pixmaps, title, description.
struct ToolTip {
  QString icon_name;
  PixmapList icon;
  QString title;
  QString text;
};

}  // namespace kestrow::desktop

// Q_DECLARE_METATYPE lets a QVariant hold these types, which the exported properties need;
// qDBusRegisterMetaType in the constructor then ties them to the operators below.
Q_DECLARE_METATYPE(kestrow::desktop::Pixmap)
Q_DECLARE_METATYPE(kestrow::desktop::ToolTip)

namespace kestrow::desktop {

QDBusArgument& operator<<(QDBusArgument& arg, const Pixmap& pixmap) {
  // The three fields are wrapped in one D-Bus structure, so the marshalled signature is (iiay)
  // rather than three loose values.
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
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";

PixmapList icon_pixmaps() {
  PixmapList list;
  // A size missing from the resources loads as a null image and is skipped, so the list can be
  // shorter than four, or empty.
  for (const char* size : {"32x32", "128x128", "256x256", "512x512"}) {
    const QImage image = QImage(QStringLiteral(":/kestrow/icons/%1.png").arg(QLatin1String(size)))
                             .convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) continue;
    Pixmap pixmap{image.width(), image.height(), {}};
    // The size is computed in qsizetype, at four bytes per pixel; 512x512 gives 1,048,576 bytes.
    pixmap.pixels.resize(static_cast<qsizetype>(image.width()) * image.height() * 4);
    auto* out = reinterpret_cast<uchar*>(pixmap.pixels.data());
    for (int y = 0; y < image.height(); ++y) {
      const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
      // An ARGB32 scan line holds native-endian 32-bit words; qToBigEndian writes each one as A,
      // R, G, B bytes, so 0xFF102030 becomes FF 10 20 30 on any host.
      for (int x = 0; x < image.width(); ++x, out += 4) qToBigEndian(line[x], out);
    }
    list.append(pixmap);
  }
  return list;
}

// Property, slot and signal names are the interface's own: the bus reaches them by name.
class Item : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ category)
  Q_PROPERTY(QString Id READ id)
  Q_PROPERTY(QString Title READ title)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(int WindowId READ window_id)
  Q_PROPERTY(QString IconName READ no_name)
  Q_PROPERTY(QString IconThemePath READ no_name)
  Q_PROPERTY(kestrow::desktop::PixmapList IconPixmap READ icon_pixmap)
  Q_PROPERTY(QString OverlayIconName READ no_name)
  Q_PROPERTY(kestrow::desktop::PixmapList OverlayIconPixmap READ no_pixmap)
  Q_PROPERTY(QString AttentionIconName READ no_name)
  Q_PROPERTY(kestrow::desktop::PixmapList AttentionIconPixmap READ no_pixmap)
  Q_PROPERTY(QString AttentionMovieName READ no_name)
  Q_PROPERTY(kestrow::desktop::ToolTip ToolTip READ tool_tip)
  Q_PROPERTY(bool ItemIsMenu READ item_is_menu)
  Q_PROPERTY(QDBusObjectPath Menu READ menu)

 public:
  // The pixmaps are built once here, and every IconPixmap read returns the same list.
  Item(StatusNotifier::Handlers handlers, QObject* parent)
      : QObject(parent), handlers_(std::move(handlers)), icon_(icon_pixmaps()) {}

  static QString category() { return QStringLiteral("ApplicationStatus"); }
  static QString id() { return QString::fromLatin1(kAppId); }
  static QString title() { return QStringLiteral("Kestrow"); }
  static QString status() { return QStringLiteral("Active"); }
  static int window_id() { return 0; }
  // One empty string serves every name property, which leaves IconPixmap as the only icon this
  // item offers.
  static QString no_name() { return {}; }
  const PixmapList& icon_pixmap() const { return icon_; }
  static PixmapList no_pixmap() { return {}; }
  static ToolTip tool_tip() { return {{}, {}, QStringLiteral("Kestrow"), {}}; }
  static bool item_is_menu() { return false; }
  static QDBusObjectPath menu() { return QDBusObjectPath(QString::fromLatin1(kMenuPath)); }

 public slots:
  void Activate(int /*x*/, int /*y*/) { handlers_.activate(); }
  // Activate drops the host's coordinates, but ContextMenu passes them on as the point for the
  // handler's own menu.
  void ContextMenu(int x, int y) { handlers_.context_menu(QPoint(x, y)); }
  // The middle button and the wheel do nothing.
  void SecondaryActivate(int /*x*/, int /*y*/) {}
  void Scroll(int /*delta*/, const QString& /*orientation*/) {}

 signals:
  // These signals only make the exported interface complete; nothing here emits them, because the
  // title, icon and status never change.
  void NewTitle();
  void NewIcon();
  void NewAttentionIcon();
  void NewOverlayIcon();
  void NewToolTip();
  void NewStatus(const QString& status);

 private:
  StatusNotifier::Handlers handlers_;
  PixmapList icon_;
};

}  // namespace

StatusNotifier::StatusNotifier(QDBusConnection bus, const MenuLabels& labels, Handlers handlers,
                               QObject* parent)
    : QObject(parent),
      bus_(std::move(bus)),
      service_(QStringLiteral("org.kde.StatusNotifierItem-%1-1")
                   .arg(QCoreApplication::applicationPid())) {
  // These must be registered before registerObject exports the properties that carry the types.
  qDBusRegisterMetaType<Pixmap>();
  qDBusRegisterMetaType<PixmapList>();
  qDBusRegisterMetaType<ToolTip>();
  std::vector<DBusMenuEntry> entries = {
      {QString::fromStdString(labels.open), handlers.open},
      {QString::fromStdString(labels.quit), handlers.quit},
  };
  // The entries copy open and quit out of handlers, and only then are handlers moved into the
  // Item; reversing these two lines would leave the menu with empty functions.
  QObject* menu = make_dbus_menu(std::move(entries), this);
  auto* item = new Item(std::move(handlers), this);
  constexpr auto kExport = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                           QDBusConnection::ExportAllProperties;
  // The && chain stops at the first failure, so a refused item path leaves the menu and the name
  // unregistered, and exported_ stays false.
  exported_ = bus_.registerObject(QString::fromLatin1(kItemPath), item, kExport) &&
              bus_.registerObject(QString::fromLatin1(kMenuPath), menu, kExport) &&
              bus_.registerService(service_);
}

StatusNotifier::~StatusNotifier() {
  // The service name is released before the objects behind it are removed.
  bus_.unregisterService(service_);
  bus_.unregisterObject(QString::fromLatin1(kMenuPath));
  bus_.unregisterObject(QString::fromLatin1(kItemPath));
}

void StatusNotifier::offer() {
  if (!exported_) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kWatcher), QStringLiteral("/StatusNotifierWatcher"),
      QString::fromLatin1(kWatcher), QStringLiteral("RegisterStatusNotifierItem"));
  // The watcher is told the service name, not the object path; it then finds the item at kItemPath
  // under that name.
  call << service_;
  // The answer carries nothing to act on: a watcher that refuses leaves no tray to show in.
  bus_.asyncCall(call);
}

}  // namespace kestrow::desktop

#include "status_notifier.moc"
