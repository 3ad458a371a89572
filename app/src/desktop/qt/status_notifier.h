// The tray icon as a status-notifier item: the item and its menu exported on the session bus
// under a name of this process, and offered to the desktop's watcher, whose host draws them.
#pragma once

#include <functional>

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

#include "menu_labels.h"

namespace kestrow::desktop {

// The sizes the tray's icon is offered at, each drawn for its size: the panel sizes hosts ask for
// (16 to 48) at 1x, and 44 to 96 for panels at 2x. The usual one first, for a host that takes
// the first.
inline constexpr int kTrayIconSizes[] = {32, 16, 22, 24, 44, 48, 64, 96};

// The watcher the tray's items register with, on the session bus.
inline constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
inline constexpr char kWatcherPath[] = "/StatusNotifierWatcher";

// (iiay): one size of the icon, ARGB32 pixels in network byte order.
struct Pixmap {
  int width = 0;
  int height = 0;
  QByteArray pixels;
};

// (sa(iiay)ss): icon name, icon pixmaps, title, description.
struct ToolTip {
  QString icon_name;
  QList<Pixmap> icon;
  QString title;
  QString text;
};

// Its slots, signals and properties are the item's interface on the bus, under the interface's
// own names; nothing else of it is exported.
class StatusNotifier : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ category)
  Q_PROPERTY(QString Id READ id)
  Q_PROPERTY(QString Title READ title)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(int WindowId READ window_id)
  Q_PROPERTY(QString IconName READ no_name)
  Q_PROPERTY(QString IconThemePath READ no_name)
  Q_PROPERTY(QList<kestrow::desktop::Pixmap> IconPixmap READ icon_pixmap)
  Q_PROPERTY(QString OverlayIconName READ no_name)
  Q_PROPERTY(QList<kestrow::desktop::Pixmap> OverlayIconPixmap READ no_pixmap)
  Q_PROPERTY(QString AttentionIconName READ no_name)
  Q_PROPERTY(QList<kestrow::desktop::Pixmap> AttentionIconPixmap READ no_pixmap)
  Q_PROPERTY(QString AttentionMovieName READ no_name)
  Q_PROPERTY(kestrow::desktop::ToolTip ToolTip READ tool_tip)
  Q_PROPERTY(bool ItemIsMenu READ item_is_menu)
  Q_PROPERTY(QDBusObjectPath Menu READ menu)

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

  static QString category() { return QStringLiteral("ApplicationStatus"); }
  static QString id();
  static QString title() { return QStringLiteral("Kestrow"); }
  static QString status() { return QStringLiteral("Active"); }
  static int window_id() { return 0; }
  static QString no_name() { return {}; }
  const QList<Pixmap>& icon_pixmap() const { return icon_; }
  static QList<Pixmap> no_pixmap() { return {}; }
  static ToolTip tool_tip() { return {{}, {}, QStringLiteral("Kestrow"), {}}; }
  static bool item_is_menu() { return false; }
  static QDBusObjectPath menu();

 public slots:
  void Activate(int x, int y);
  void ContextMenu(int x, int y);
  void SecondaryActivate(int x, int y);
  void Scroll(int delta, const QString& orientation);

 signals:
  void NewTitle();
  void NewIcon();
  void NewAttentionIcon();
  void NewOverlayIcon();
  void NewToolTip();
  void NewStatus(const QString& status);

 private:
  QDBusConnection bus_;
  QString service_;
  Handlers handlers_;
  QList<Pixmap> icon_;
  bool exported_ = false;
};

}  // namespace kestrow::desktop

Q_DECLARE_METATYPE(kestrow::desktop::Pixmap)
Q_DECLARE_METATYPE(kestrow::desktop::ToolTip)
