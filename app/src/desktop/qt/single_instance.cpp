#include "single_instance.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <cerrno>

#include "launch_token.h"
#include "platform/os_error.h"

namespace kestrow::desktop {
namespace {

constexpr qsizetype kMaxMessage = qsizetype{64} * 1024;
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

// One later launch's connection: its line is read as it arrives, answered, and the connection
// closed. Read with plain calls on the descriptor, as the listening socket is: the toolkit's
// socket classes would map its network library, and its many dependencies, for these few bytes.
class SingleInstance::HandOver : public QObject {
 public:
  HandOver(int fd, SingleInstance* guard)
      : QObject(guard), fd_(fd), guard_(guard), notifier_(fd, QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, [this] { read(); });
    QTimer::singleShot(kLineTimeMs, this, [this] { end(); });
  }
  ~HandOver() override { ::close(fd_); }
  HandOver(const HandOver&) = delete;
  HandOver& operator=(const HandOver&) = delete;

 private:
  void read() {
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {  // hung up, or failed, without a whole line
        end();
        return;
      }
      line_.append(chunk, n);
      if (const qsizetype at = line_.indexOf('\n'); at >= 0 && at < kMaxMessage) {
        answer(line_.left(at + 1));
        return;
      }
      if (line_.size() >= kMaxMessage) {
        end();
        return;
      }
    }
  }

  void answer(const QByteArray& line) {
    const QString token = token_of(line);
    // Answered before the window is shown: the later launch need not wait for the page. Three
    // bytes go into an empty socket buffer at once; a launch that is gone is not waited for.
    (void)::send(fd_, "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
    SingleInstance* guard = guard_;
    end();
    emit guard->relaunched(token);
  }

  // Once: the descriptor is closed with the object.
  void end() {
    if (ended_) return;
    ended_ = true;
    notifier_.setEnabled(false);
    deleteLater();
  }

  int fd_;
  SingleInstance* guard_;
  QSocketNotifier notifier_;
  QByteArray line_;
  bool ended_ = false;
};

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
    auto* hand_over = new HandOver(fd, this);
    ++open_;
    connect(hand_over, &QObject::destroyed, this, [this] {
      --open_;
      notifier_.setEnabled(true);
    });
  }
}

}  // namespace kestrow::desktop
