// The object the page's injected script talks to over the web channel.
#pragma once

#include <QObject>
#include <QString>

#include "commands.h"

namespace kestrow::desktop {

class Bridge : public QObject {
  Q_OBJECT

 public:
  explicit Bridge(CommandContext& context, QObject* parent = nullptr)
      : QObject(parent), context_(context) {}

  // The reply is JSON text, {"ok":true,"value":<result>} or {"ok":false,"error":"<text>"}:
  // the result stays text until the page parses it, so member order survives the crossing.
  Q_INVOKABLE QString call(const QString& name, const QString& args);

 private:
  CommandContext& context_;
};

// The script injected at document creation: the web channel client and the global
// `kestrowBridge.invoke(name, args)` that returns a promise.
QString bridge_script();

}  // namespace kestrow::desktop
