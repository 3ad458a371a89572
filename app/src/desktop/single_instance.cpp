#include "single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QLockFile>

#include "app_id.h"
#include "user_key.h"

namespace kestrow::desktop {
namespace {

constexpr int kLockWaitMs = 15000;
constexpr int kConnectWaitMs = 2000;
constexpr int kHandOverWaitMs = 5000;
constexpr qint64 kMaxMessage = qint64{64} * 1024;

QString runtime_dir() {
  QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!dir.isEmpty() && QFileInfo(dir).isAbsolute() && QFileInfo(dir).isDir()) return dir;
  return QDir::tempPath();
}

QString lock_error(QLockFile::LockError error) {
  switch (error) {
    case QLockFile::LockFailedError:
      return QStringLiteral("another start-up holds the lock");
    case QLockFile::PermissionError:
      return QStringLiteral("permission denied");
    default:
      return QStringLiteral("unknown error");
  }
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const QStringList& arguments,
                                                              const QString& working_dir) {
  const QString base = runtime_dir() + QStringLiteral("/") + QString::fromLatin1(kAppId) +
                       QStringLiteral("-") + QString::fromStdString(user_key());
  // Serialises start-ups, so two launches at once cannot both become the first.
  QLockFile lock(base + QStringLiteral(".lock"));
  lock.setStaleLockTime(0);  // only a lock whose owner has died is stale
  if (!lock.tryLock(kLockWaitMs)) {
    return fail("one-instance lock: " + lock_error(lock.error()).toStdString());
  }

  const QString name = base + QStringLiteral(".sock");
  QLocalSocket peer;
  peer.connectToServer(name);
  if (peer.waitForConnected(kConnectWaitMs)) {
    QJsonObject message{{QStringLiteral("args"), QJsonArray::fromStringList(arguments)},
                        {QStringLiteral("cwd"), working_dir}};
    peer.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    peer.waitForBytesWritten(kHandOverWaitMs);
    // The running instance answers once it has taken the hand-over.
    peer.waitForReadyRead(kHandOverWaitMs);
    return std::unique_ptr<SingleInstance>();
  }

  // Nobody answers: whatever socket file is left belongs to a dead instance.
  QLocalServer::removeServer(name);
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!self->server_.listen(name)) {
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
      socket->write("ok\n");
      socket->disconnectFromServer();
      emit relaunched();
    });
  }
}

}  // namespace kestrow::desktop
