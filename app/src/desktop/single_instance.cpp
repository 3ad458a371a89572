#include "single_instance.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

#include "launch_token.h"

namespace kestrow::desktop {
namespace {

constexpr qint64 kMaxMessage = qint64{64} * 1024;

// The launcher's token from a hand-over line, when it carries a sane one.
QString token_of(const QByteArray& line) {
  const QJsonValue token = QJsonDocument::fromJson(line).object().value(QStringLiteral("token"));
  const auto sane = sane_token(token.toString().toStdString());
  return sane ? QString::fromStdString(*sane) : QString();
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::serve(int descriptor) {
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  if (!self->server_.listen(static_cast<qintptr>(descriptor))) {
    return fail("one-instance socket: " + self->server_.errorString().toStdString());
  }
  connect(&self->server_, &QLocalServer::newConnection, self.get(), &SingleInstance::accept);
  return self;
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxMessage) socket->abort();
        return;
      }
      const QString token = token_of(socket->readLine(kMaxMessage));
      // Answered before the window is shown: the later launch need not wait for the page.
      socket->write("ok\n");
      socket->flush();
      socket->disconnectFromServer();
      emit relaunched(token);
    });
  }
}

}  // namespace kestrow::desktop
