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
  // The desktop's text size against the size the page is drawn for (an 11-point font at 96
  // DPI), never below 1: a desktop set to large text gets a larger page.
  double text_scale() const;

 signals:
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void portal_changed(const QString& group, const QString& key, const QDBusVariant& value);
  void portal_answered(QDBusPendingCallWatcher* call);

 private:
  void take_portal_value(const QVariant& value);

  // The portal's color-scheme: 1 prefers dark, 2 prefers light, 0 states nothing.
  std::optional<uint> portal_scheme_;
};

}  // namespace kestrow::desktop
