/*
 * Builds the window's web engine pieces. One is a profile with an in-memory cache, session-only
 * cookies, an Accept-Language header from the system locale and a handler for the page scheme. The
 * other is a page that puts the bridge object on a web channel and injects the bridge script
 * before any page script runs. That page refuses every navigation except main-frame loads of the
 * page URL.
 */
#include "web_page.h"

#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "page_scheme.h"

namespace kestrow::desktop {

// Preference order is kept, while duplicates and the "C" locale are dropped. For example, UI
// languages ["zh_TW"] give "zh-TW,zh,en", and ["en-US"] give "en-US,en" because the final "en" is
// already present.
QString accept_languages(const QLocale& locale) {
  QStringList tags;
  auto add = [&tags](const QString& tag) {
    if (!tag.isEmpty() && tag != QLatin1String("C") && !tags.contains(tag)) tags << tag;
  };
  for (QString tag : locale.uiLanguages()) {
    tag.replace(QLatin1Char('_'), QLatin1Char('-'));
    add(tag);
    // The primary subtag follows each full tag, so a page that only knows "zh" still matches.
    add(tag.section(QLatin1Char('-'), 0, 0));
  }
  add(QStringLiteral("en"));
  return tags.join(QLatin1Char(','));
}

QWebEngineProfile* make_profile(QObject* parent, std::function<QString()> scheme) {
  // No storage name: an off-the-record profile that keeps nothing on disk.
  auto* profile = new QWebEngineProfile(parent);
  profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  // 1 << 20 bytes, a 1 MiB cap on the in-memory cache.
  profile->setHttpCacheMaximumSize(1 << 20);
  profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile->setHttpAcceptLanguage(accept_languages(QLocale::system()));
  // The handler is parented to the profile, so it is deleted with it.
  profile->installUrlSchemeHandler(page_scheme(),
                                   new PageSchemeHandler(std::move(scheme), profile));
  return profile;
}

AppPage::AppPage(QWebEngineProfile* profile, Bridge* bridge, QObject* parent)
    : QWebEnginePage(profile, parent) {
  auto* channel = new QWebChannel(this);
  channel->registerObject(QStringLiteral("bridge"), bridge);
  setWebChannel(channel);

  QWebEngineScript script;
  script.setName(QStringLiteral("kestrow-bridge"));
  script.setSourceCode(bridge_script());
  // Injected at document creation in the main world: the bridge script runs before the page's own
  // scripts and in the same JavaScript world, so page code sees what it sets up.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  scripts().insert(script);

  settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool main_frame) {
  // The bridge must never be reachable from any other content.
  return main_frame && is_page_url(url);
}

}  // namespace kestrow::desktop
