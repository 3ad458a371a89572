/*
 * Builds the page-side script: the web channel client read from resources, wrapped with code that
 * defines a frozen, non-writable kestrowBridge global. invoke turns the arguments into JSON text,
 * waits for the channel and calls Bridge::call, then settles its promise from the reply's ok flag.
 * onDesktop registers watchers that receive the parsed desktop property at once and on each
 * desktopChanged.
 */
#include "bridge.h"

#include <QFile>

namespace kestrow::desktop {

QString bridge_script() {
  QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  // If the client library resource cannot be opened, the script is empty and no bridge is
  // injected.
  if (!channel.open(QIODevice::ReadOnly)) return {};
  return QStringLiteral("(function () {\n") + QString::fromUtf8(channel.readAll()) +
         QStringLiteral(R"JS(
  const ready = new Promise(function (resolve) {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      resolve(channel.objects.bridge);
    });
  });
  function invoke(name, args) {
    return ready.then(function (bridge) {
      return new Promise(function (resolve, reject) {
        const text = args === undefined || args === null ? "" : JSON.stringify(args);
        bridge.call(String(name), text, function (reply) {
          const r = JSON.parse(reply);
          if (r.ok) resolve(r.value); else reject(r.error);
        });
      });
    });
  }
  const watchers = [];
  let desktop = null;
  ready.then(function (bridge) {
    const take = function () {
      try {
        desktop = JSON.parse(bridge.desktop || "null");
      } catch (e) {
        desktop = null;
      }
      if (desktop) watchers.forEach(function (f) { f(desktop); });
    };
    bridge.desktopChanged.connect(take);
    take();
  });
  function onDesktop(f) {
    watchers.push(f);
    if (desktop) f(desktop);
  }
  Object.defineProperty(window, "kestrowBridge", {
    value: Object.freeze({ invoke: invoke, onDesktop: onDesktop }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)JS");
}

}  // namespace kestrow::desktop
