// The web engine set-up of the window: a memory-only profile that serves the embedded page,
// and a page that shows nothing but that page and carries the command bridge.
#pragma once

#include <functional>

#include <QLocale>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include "bridge.h"

namespace kestrow::desktop {

// "zh-TW,zh,en" from the user's UI languages, so the page sees the full language tag.
QString accept_languages(const QLocale& locale);

// `scheme` gives the desktop's light or dark preference the page is served with.
QWebEngineProfile* make_profile(QObject* parent, std::function<QString()> scheme = {});

class AppPage : public QWebEnginePage {
  Q_OBJECT

 public:
  AppPage(QWebEngineProfile* profile, Bridge* bridge, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
};

}  // namespace kestrow::desktop
