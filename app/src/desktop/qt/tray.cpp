#include "tray.h"

#include <QAction>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QResource>
#include <utility>

#include "console.h"
#include "menu_labels.h"
#include "status_notifier.h"

namespace kestrow::desktop {
namespace {

constexpr int kStartupAnswer = 2000;  // ms

QDBusMessage host_query() {
  QDBusMessage get = QDBusMessage::createMethodCall(
      QString::fromLatin1(kWatcher), QString::fromLatin1(kWatcherPath),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QString::fromLatin1(kWatcher) << QStringLiteral("IsStatusNotifierHostRegistered");
  return get;
}

bool host_registered(const QDBusPendingReply<QDBusVariant>& reply) {
  return !reply.isError() && reply.value().variant().toBool();
}

// The tray icon at each size its pixels are carried in (icons/tray-*.bgra, B, G, R, A bytes,
// which is the toolkit's ARGB32 in memory on this little-endian machine): nothing is decoded and
// no image reader is loaded. A null icon when any is missing or cut short.
QIcon tray_icon() {
  QIcon icon;
  for (const int size : kTrayIconSizes) {
    // Stored uncompressed (CMakeLists.txt): read in place.
    const QByteArray pixels =
        QResource(QStringLiteral(":/kestrow/icons/tray-%1.bgra").arg(size)).uncompressedData();
    if (pixels.size() != qsizetype{size} * size * 4) return {};
    icon.addPixmap(QPixmap::fromImage(QImage(reinterpret_cast<const uchar*>(pixels.constData()),
                                             size, size, QImage::Format_ARGB32)));
  }
  return icon;
}

}  // namespace

// Qt's own tray icon chooses between the status-notifier protocol and XEmbed once per process,
// when it is first used. So the status-notifier item is this program's own, and Qt's icon is
// made only while no watcher is on the bus: it then settles on XEmbed for good and never
// registers a second item.
Tray::Tray(MainWindow* window, std::function<void()> quit, QObject* parent)
    : QObject(parent),
      window_(window),
      quit_(std::move(quit)),
      menu_(new QMenu()),
      icon_(tray_icon()),
      bus_(QDBusConnection::sessionBus()),
      x11_(QGuiApplication::platformName() == QLatin1String("xcb")) {
  const MenuLabels labels = menu_labels(environment_language());
  QAction* open = menu_->addAction(QString::fromStdString(labels.open));
  QAction* quit_item = menu_->addAction(QString::fromStdString(labels.quit));
  connect(open, &QAction::triggered, window_, [this] { show_main_window(window_); });
  connect(quit_item, &QAction::triggered, this, [this] { quit_(); });
  if (icon_.isNull()) fatal("tray icon bytes decode");

  if (bus_.isConnected()) {
    item_ = new StatusNotifier(bus_, labels,
                               {.activate = [this] { toggle_main_window(window_); },
                                .context_menu = [this](QPoint at) { menu_->popup(at); },
                                .open = [this] { show_main_window(window_); },
                                .quit = [this] { quit_(); }},
                               this);
    // The bus tells of every owner change of the watcher's name: no polling.
    auto* watch = new QDBusServiceWatcher(QString::fromLatin1(kWatcher), bus_,
                                          QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watch, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
              watcher_changed(!owner.isEmpty());
            });
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
      bus_.connect(QString::fromLatin1(kWatcher), QString::fromLatin1(kWatcherPath),
                   QString::fromLatin1(kWatcher), QString::fromLatin1(signal), this,
                   SLOT(host_changed()));
    }
    const auto present = bus_.interface()->isServiceRegistered(QString::fromLatin1(kWatcher));
    watcher_ = present.isValid() && present.value();
    if (watcher_ && item_->exported()) {
      item_->offer();
      // Start-up decides at once whether a minimized start can wait in the tray.
      host_ = host_registered(bus_.call(host_query(), QDBus::Block, kStartupAnswer));
    }
  }
  update_xembed();
}

Tray::~Tray() { delete menu_; }

bool Tray::available() {
  if (status_notifier_shown()) return host_.value_or(false);
  // Only an icon Qt has already settled on XEmbed may be asked while a watcher is present.
  if (!x11_ || (watcher_ && xembed_ == nullptr)) return false;
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void Tray::watcher_changed(bool present) {
  watcher_ = present;
  host_.reset();
  if (present && item_ != nullptr && item_->exported()) {
    item_->offer();
    read_host();
  }
  update_xembed();
}

void Tray::host_changed() { read_host(); }

// One read at a time, whatever the watcher sends: signals that come while a read is out only ask
// for one more once it is answered, and an answer that such signals made stale is not used.
void Tray::read_host() {
  if (reading_) {
    read_again_ = true;
    return;
  }
  reading_ = true;
  read_again_ = false;
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(host_query()), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    reading_ = false;
    if (read_again_) {
      read_host();
      return;
    }
    if (!watcher_) return;
    host_ = host_registered(*call);
    update_xembed();
  });
}

bool Tray::status_notifier_shown() const {
  // While the watcher has not answered, a host is assumed: no second icon in the meantime.
  return watcher_ && item_ != nullptr && item_->exported() && host_.value_or(true);
}

void Tray::update_xembed() {
  const bool show = x11_ && !status_notifier_shown() && (!watcher_ || xembed_ != nullptr);
  if (show) {
    xembed()->show();
  } else if (xembed_ != nullptr) {
    xembed_->hide();
  }
}

QSystemTrayIcon* Tray::xembed() {
  if (xembed_ == nullptr) {
    xembed_ = new QSystemTrayIcon(icon_, this);
    xembed_->setToolTip(QStringLiteral("Kestrow"));
    xembed_->setContextMenu(menu_);
    connect(xembed_, &QSystemTrayIcon::activated, window_,
            [this](QSystemTrayIcon::ActivationReason reason) {
              if (reason == QSystemTrayIcon::Trigger) toggle_main_window(window_);
            });
  }
  return xembed_;
}

Tray* create_tray(MainWindow* window, const std::function<void()>& quit, QObject* parent) {
  return new Tray(window, quit, parent);
}

}  // namespace kestrow::desktop
