// One windowed instance per user. The program settles it before the shell is loaded and hands
// over the listening user-only socket; the shell answers the later launches on it, a few at a
// time, each within a short deadline. The socket is never given up while the shell runs: a
// failed accept only pauses it.
#pragma once

#include <memory>

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include "result.h"

namespace kestrow::desktop {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // Takes over the listening socket `descriptor`.
  static Result<std::unique_ptr<SingleInstance>> serve(int descriptor);
  ~SingleInstance() override;

 signals:
  // A later launch handed over; `token` is its launcher's activation token, or empty (its
  // arguments and directory are not used).
  void relaunched(const QString& token);

 private:
  class HandOver;

  explicit SingleInstance(int descriptor);
  void accept();
  void rest();

  int listener_;
  QSocketNotifier notifier_;
  int open_ = 0;  // hand-overs being received
};

}  // namespace kestrow::desktop
