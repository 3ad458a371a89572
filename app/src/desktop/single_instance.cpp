#include "single_instance.h"

#include <QLocalSocket>

namespace kestrow::desktop {
namespace {

constexpr qint64 kMaxMessage = qint64{64} * 1024;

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
      socket->readAll();  // the arguments and directory are not used
      // Answered before the window is shown: the later launch need not wait for the page.
      socket->write("ok\n");
      socket->flush();
      socket->disconnectFromServer();
      emit relaunched();
    });
  }
}

}  // namespace kestrow::desktop
