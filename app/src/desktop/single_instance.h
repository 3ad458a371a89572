// One windowed instance per user. The program settles it before the shell is loaded and hands
// over the listening user-only socket; the shell answers the later launches on it.
#pragma once

#include <memory>

#include <QLocalServer>
#include <QObject>
#include <QString>

#include "result.h"

namespace kestrow::desktop {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // Takes over the listening socket `descriptor`.
  static Result<std::unique_ptr<SingleInstance>> serve(int descriptor);

 signals:
  // A later launch handed over; `token` is its launcher's activation token, or empty (its
  // arguments and directory are not used).
  void relaunched(const QString& token);

 private:
  SingleInstance() = default;
  void accept();

  QLocalServer server_;
};

}  // namespace kestrow::desktop
