// The tray icon and its two-item menu, on whichever tray the desktop offers now: a
// status-notifier host on the session bus, watched for the life of the process so that a panel
// that starts later or restarts gets the icon, or else, on X11, an XEmbed tray.
#pragma once

#include <functional>
#include <optional>

#include <QDBusConnection>
#include <QObject>
#include <QSystemTrayIcon>

#include "main_window.h"

class QMenu;

namespace kestrow::desktop {

class StatusNotifier;

class Tray : public QObject {
  Q_OBJECT

 public:
  // `quit` ends the process with exit status 0.
  Tray(MainWindow* window, std::function<void()> quit, QObject* parent);
  ~Tray() override;

  // Whether a tray can show the icon now.
  bool available();

 private slots:
  void host_changed();

 private:
  void watcher_changed(bool present);
  void read_host();
  bool status_notifier_shown() const;
  // The XEmbed icon follows the status-notifier host: shown only while no host shows the item.
  void update_xembed();
  QSystemTrayIcon* xembed();

  MainWindow* window_;
  std::function<void()> quit_;
  QMenu* menu_;
  QDBusConnection bus_;
  StatusNotifier* item_ = nullptr;
  QSystemTrayIcon* xembed_ = nullptr;
  bool x11_;
  bool watcher_ = false;
  std::optional<bool> host_;  // unknown until the watcher answers
  bool reading_ = false;      // a read of the host is out
  bool read_again_ = false;   // the host may have changed since that read was sent
};

// Owned by `parent`.
Tray* create_tray(MainWindow* window, const std::function<void()>& quit, QObject* parent);

}  // namespace kestrow::desktop
