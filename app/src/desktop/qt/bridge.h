// The object the page's injected script talks to over the web channel.
#pragma once

#include <QObject>
#include <QString>

#include "page_entry.h"

namespace kestrow::desktop {

class Bridge : public QObject {
  Q_OBJECT

 public:
  Bridge(CommandCall call, QObject* parent) : QObject(parent), call_(std::move(call)) {}

  // The reply is JSON text, {"ok":true,"value":<result>} or {"ok":false,"error":"<text>"}:
  // the result stays text until the page parses it, so member order survives the crossing.
  Q_INVOKABLE QString call(const QString& name, const QString& args) { return call_(name, args); }

 private:
  CommandCall call_;
};

// The script injected at document creation: the web channel client and the global
// `kestrowBridge.invoke(name, args)` that returns a promise.
QString bridge_script();

}  // namespace kestrow::desktop
