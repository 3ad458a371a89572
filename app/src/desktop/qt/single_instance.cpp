#include "single_instance.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTimer>
#include <cerrno>

#include "launch_token.h"
#include "platform/os_error.h"

namespace kestrow::desktop {
namespace {

constexpr qint64 kMaxMessage = qint64{64} * 1024;
// Same-account launches only, but any process of the account can connect and say nothing:
// past this many at once a new connection is closed at once, and each has this long for its
// line.
constexpr int kMaxOpen = 16;
constexpr int kLineTimeMs = 2000;
// After a failed accept (out of descriptors) the socket rests this long, or until a hand-over
// ends, instead of being asked again at once.
constexpr int kRestMs = 100;

// The launcher's token from a hand-over line, when it carries a sane one.
QString token_of(const QByteArray& line) {
  const QJsonValue token = QJsonDocument::fromJson(line).object().value(QStringLiteral("token"));
  const auto sane = sane_token(token.toString().toStdString());
  return sane ? QString::fromStdString(*sane) : QString();
}

}  // namespace

// The toolkit's own local server gives its socket up, file and all, when an accept fails: the
// next launch would then start a second instance. So the accepting is done here.
SingleInstance::SingleInstance(int descriptor)
    : listener_(descriptor), notifier_(descriptor, QSocketNotifier::Read) {}

SingleInstance::~SingleInstance() { ::close(listener_); }

Result<std::unique_ptr<SingleInstance>> SingleInstance::serve(int descriptor) {
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail("one-instance socket: " + last_os_error());
  }
  std::unique_ptr<SingleInstance> self(new SingleInstance(descriptor));
  connect(&self->notifier_, &QSocketNotifier::activated, self.get(), &SingleInstance::accept);
  return self;
}

void SingleInstance::rest() {
  notifier_.setEnabled(false);
  QTimer::singleShot(kRestMs, this, [this] { notifier_.setEnabled(true); });
}

void SingleInstance::accept() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) rest();
      return;
    }
    if (open_ >= kMaxOpen) {
      ::close(fd);
      continue;
    }
    auto* socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(fd)) {
      delete socket;
      ::close(fd);
      continue;
    }
    ++open_;
    connect(socket, &QObject::destroyed, this, [this] {
      --open_;
      notifier_.setEnabled(true);
    });
    QTimer::singleShot(kLineTimeMs, socket, [socket] {
      socket->abort();
      socket->deleteLater();
    });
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
