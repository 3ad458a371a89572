// The app-private URL scheme that serves the embedded page files to the window.
#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace kestrow::desktop {

// Must run before the application object exists.
void register_page_scheme();

// Installed on the window's profile.
class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

QByteArray page_scheme();
QUrl page_url();
// True for the page's own origin; nothing else may be shown in the window.
bool is_page_url(const QUrl& url);

}  // namespace kestrow::desktop
