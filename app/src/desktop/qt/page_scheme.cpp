/*
 * Registers the app's private URL scheme and serves a fixed set of embedded resource files under
 * its one host, looking each request's path up in a table. The handler asks for the desktop's
 * scheme at serve time and writes it into index.html.
 */
#include "page_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace kestrow::desktop {
namespace {

constexpr char kScheme[] = "kestrow";
constexpr char kHost[] = "app";

struct Asset {
  const char* path;
  const char* resource;
  const char* mime;
};

// Only these paths are served; any other path under the host gets UrlNotFound.
constexpr Asset kAssets[] = {
    {"/index.html", ":/kestrow/ui/index.html", "text/html"},
    {"/styles.css", ":/kestrow/ui/styles.css", "text/css"},
    {"/app.js", ":/kestrow/ui/app.js", "text/javascript"},
    {"/icon.png", ":/kestrow/ui/icon.png", "image/png"},
};

}  // namespace

void register_page_scheme() {
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // A secure origin of its own: 'self' in the page's policy means exactly these files.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QByteArray page_scheme() { return QByteArray(kScheme); }

QUrl page_url() {
  return QUrl(
      QStringLiteral("%1://%2/index.html").arg(QLatin1String(kScheme), QLatin1String(kHost)));
}

bool is_page_url(const QUrl& url) {
  return url.scheme() == QLatin1String(kScheme) && url.host() == QLatin1String(kHost);
}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  // Anything but a GET to this scheme and host is denied before any lookup.
  if (job->requestMethod() != "GET" || !is_page_url(job->requestUrl())) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QString path = job->requestUrl().path();
  for (const Asset& asset : kAssets) {
    if (path != QLatin1String(asset.path)) continue;
    QFile file(QString::fromLatin1(asset.resource));
    // A resource that cannot be opened ends the loop and is answered as not found.
    if (!file.open(QIODevice::ReadOnly)) break;
    QByteArray bytes = file.readAll();
    const QString scheme = scheme_ ? scheme_() : QString();
    // Only "dark" or "light" is written in, and only where the tag reads exactly as shown: "dark"
    // turns it into <html lang="en" data-scheme="dark">.
    if (path == QLatin1String("/index.html") &&
        (scheme == QLatin1String("dark") || scheme == QLatin1String("light"))) {
      bytes.replace(R"(<html lang="en">)",
                    R"(<html lang="en" data-scheme=")" + scheme.toLatin1() + R"(">)");
    }
    auto* buffer = new QBuffer(job);  // freed with the job
    buffer->setData(bytes);
    job->reply(asset.mime, buffer);
    return;
  }
  job->fail(QWebEngineUrlRequestJob::UrlNotFound);
}

}  // namespace kestrow::desktop
