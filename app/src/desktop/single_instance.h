// One windowed instance per user. The first launch listens on a user-only local socket; a
// later launch hands its arguments and working directory over to it and ends.
#pragma once

#include <memory>

#include <QLocalServer>
#include <QObject>
#include <QStringList>

#include "result.h"

namespace kestrow::desktop {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // Null when another instance is running and took this launch's hand-over.
  static Result<std::unique_ptr<SingleInstance>> claim(const QStringList& arguments,
                                                       const QString& working_dir);

 signals:
  // A later launch handed over (its arguments and directory are not used).
  void relaunched();

 private:
  SingleInstance() = default;
  void accept();

  QLocalServer server_;
};

}  // namespace kestrow::desktop
