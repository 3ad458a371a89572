#include "desktop_look.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QEvent>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPalette>
#include <algorithm>

namespace kestrow::desktop {
namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
const QString kInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kTextFactor = QStringLiteral("text-scaling-factor");

// How long the window's first showing waits for the portal's answer.
constexpr int kFirstReadWait = 250;  // milliseconds

constexpr uint kPrefersDark = 1;
constexpr uint kPrefersLight = 2;
// 11 points at 96 DPI, in pixels: the size the page's texts are drawn for.
constexpr double kPageFontPixels = 11.0 * 96.0 / 72.0;

// Read answers a variant, which older portals wrap in one more variant.
QVariant unwrap(QVariant value) {
  while (value.canConvert<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
  if (value.canConvert<QDBusArgument>()) {
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentType() == QDBusArgument::VariantType) {
      QDBusVariant inner;
      argument >> inner;
      return unwrap(inner.variant());
    }
  }
  return value;
}

}  // namespace

DesktopLook::DesktopLook(QObject* parent) : QObject(parent) {
  QGuiApplication::instance()->installEventFilter(this);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  bus.connect(kPortal, kPortalPath, kSettings, QStringLiteral("SettingChanged"), this,
              SLOT(portal_changed(QString, QString, QDBusVariant)));
  read_portal(kAppearance, kColorScheme);
  read_portal(kInterface, kTextFactor);
}

void DesktopLook::read_portal(const QString& group, const QString& key) {
  QDBusMessage read =
      QDBusMessage::createMethodCall(kPortal, kPortalPath, kSettings, QStringLiteral("Read"));
  read << group << key;
  // A running portal answers at once, so the page is made with the desktop's look and no flash
  // of the other one; a portal still starting is waited for briefly, then answered later.
  const QDBusMessage first = QDBusConnection::sessionBus().call(read, QDBus::Block, kFirstReadWait);
  if (first.type() == QDBusMessage::ReplyMessage) {
    if (!first.arguments().isEmpty()) take_portal_value(key, first.arguments().constFirst());
    return;
  }
  // No portal, or one without the setting: the toolkit's palette and font decide.
  if (first.errorName() != QLatin1String("org.freedesktop.DBus.Error.NoReply")) return;
  auto* call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(read), this);
  connect(call, &QDBusPendingCallWatcher::finished, this, [this, key](QDBusPendingCallWatcher* c) {
    c->deleteLater();
    const QDBusMessage reply = c->reply();
    // No portal, or one without the setting: the toolkit's palette and font decide.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    take_portal_value(key, reply.arguments().constFirst());
  });
}

QString DesktopLook::scheme() const {
  if (portal_scheme_ == kPrefersDark) return QStringLiteral("dark");
  if (portal_scheme_ == kPrefersLight) return QStringLiteral("light");
  const QColor window = QGuiApplication::palette().color(QPalette::Window);
  return window.lightness() < 128 ? QStringLiteral("dark") : QStringLiteral("light");
}

double DesktopLook::text_scale() const {
  const QFontInfo font(QGuiApplication::font());
  double factor = portal_text_factor_;
  // On X11 the desktop turns its text scaling into the DPI that the toolkit's scale already
  // follows (GNOME sets Xft.dpi): only the rest of the factor is still to apply.
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    factor /= std::max(1.0, qApp->devicePixelRatio());
  }
  return std::max({1.0, font.pixelSize() / kPageFontPixels, factor});
}

bool DesktopLook::eventFilter(QObject* watched, QEvent* event) {
  // The theme's palette or font changed (a desktop without the portal, or its text size).
  if (watched == QGuiApplication::instance() &&
      (event->type() == QEvent::ApplicationPaletteChange ||
       event->type() == QEvent::ApplicationFontChange)) {
    emit changed();
  }
  return QObject::eventFilter(watched, event);
}

void DesktopLook::portal_changed(const QString& group, const QString& key,
                                 const QDBusVariant& value) {
  if ((group == kAppearance && key == kColorScheme) ||
      (group == kInterface && key == kTextFactor)) {
    take_portal_value(key, value.variant());
  }
}

void DesktopLook::take_portal_value(const QString& key, const QVariant& value) {
  const QVariant setting = unwrap(value);
  bool ok = false;
  if (key == kColorScheme) {
    const uint code = setting.toUInt(&ok);
    if (!ok) return;
    const QString before = scheme();
    portal_scheme_ = code;
    if (scheme() != before) emit changed();
    return;
  }
  const double factor = setting.toDouble(&ok);
  if (!ok || !(factor >= 0.5 && factor <= 4.0) || factor == portal_text_factor_) return;
  portal_text_factor_ = factor;
  emit changed();
}

}  // namespace kestrow::desktop
