// The desktop's look that the window's page follows while it runs: the light or dark preference
// and the text size.
#pragma once

#include <optional>

#include <QDBusVariant>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

namespace kestrow::desktop {

class DesktopLook : public QObject {
  Q_OBJECT

 public:
  explicit DesktopLook(QObject* parent);

  // "dark" or "light": the settings portal's color-scheme where it states one, else the
  // brightness of the palette the toolkit has from the desktop's theme.
  QString scheme() const;
  // How much larger the page's text should be than it is drawn, never below 1: the desktop's
  // font against the 11 points at 96 DPI the page is drawn for, or GNOME's text scaling factor
  // (through the portal) where the toolkit's scale does not carry it already.
  double text_scale() const;

 signals:
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void portal_changed(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  void read_portal(const QString& group, const QString& key);
  void take_portal_value(const QString& key, const QVariant& value);

  // The portal's color-scheme: 1 prefers dark, 2 prefers light, 0 states nothing.
  std::optional<uint> portal_scheme_;
  double portal_text_factor_ = 1.0;
};

}  // namespace kestrow::desktop
