// The app-private URL scheme that serves the embedded page files to the window.
#pragma once

#include <functional>

#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace kestrow::desktop {

// Must run before the application object exists.
void register_page_scheme();

// Installed on the window's profile.
class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  // `scheme` gives the desktop's "dark" or "light" preference as the page is served, or "":
  // the page then has it from its first paint, with no flash of the other scheme.
  PageSchemeHandler(std::function<QString()> scheme, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), scheme_(std::move(scheme)) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  std::function<QString()> scheme_;
};

QByteArray page_scheme();
QUrl page_url();
// True for the page's own origin; nothing else may be shown in the window.
bool is_page_url(const QUrl& url);

}  // namespace kestrow::desktop
