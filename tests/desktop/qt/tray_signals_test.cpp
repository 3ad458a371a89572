// The program's status-notifier tray against a watcher on the session bus that floods it with
// host-registered signals and answers its questions only when it likes.
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "program_harness.h"

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";

// The watcher's object, owned by this test on the screen's bus. It says a host is registered,
// and while held it keeps the program's reads of that unanswered, as a hostile watcher may.
class Watcher : public QDBusVirtualObject {
 public:
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() == QLatin1String("RegisterStatusNotifierItem")) {
      offered_ = true;
      connection.send(message.createReply());
      return true;
    }
    if (message.member() != QLatin1String("Get")) return false;
    ++reads_;
    const std::lock_guard lock(mutex_);
    if (held_) {
      unanswered_ = message;
    } else {
      connection.send(answer(message));
    }
    return true;
  }
  QString introspect(const QString&) const override { return {}; }

  void hold() {
    const std::lock_guard lock(mutex_);
    held_ = true;
  }
  // Answers the read held last and every one from now on.
  void release(const QDBusConnection& connection) {
    const std::lock_guard lock(mutex_);
    held_ = false;
    if (unanswered_) connection.send(answer(*unanswered_));
    unanswered_.reset();
  }
  bool offered() const { return offered_; }
  int reads() const { return reads_; }

 private:
  static QDBusMessage answer(const QDBusMessage& get) {
    return get.createReply(QVariant::fromValue(QDBusVariant(true)));
  }

  std::atomic<bool> offered_ = false;
  std::atomic<int> reads_ = 0;
  std::mutex mutex_;
  bool held_ = false;
  std::optional<QDBusMessage> unanswered_;
};

// Resident memory of a process, in KiB; -1 when it cannot be read.
long resident_kib(qint64 pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(TraySignals, BurstOfHostSignalsKeepsOneReadAndMemoryFlat) {
  Screen screen(Tray::None);
  ASSERT_TRUE(screen.ok());
  ASSERT_FALSE(screen.start_bus().empty());
  screen.make_current();
  QDBusConnection bus =
      QDBusConnection::connectToBus(QString::fromStdString(screen.bus()), "flooding-watcher");
  ASSERT_TRUE(bus.isConnected());
  Watcher watcher;
  ASSERT_TRUE(bus.registerVirtualObject(kWatcherPath, &watcher));
  ASSERT_TRUE(bus.registerService(kWatcher));

  std::string tmpl = (fs::temp_directory_path() / "kestrow-tray-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path root = tmpl;
  {
    Program program(Launch{.root = root, .minimized = true, .screen = &screen});
    ASSERT_TRUE(wait_log_line(root / "home", "start mode=gui minimized=true", 60s))
        << program.output();
    ASSERT_TRUE(wait_for([&] { return watcher.offered(); }, 15s)) << "the item is offered";
    pump_events(2s);  // settled
    const long before = resident_kib(program.pid());
    const int reads_before = watcher.reads();

    watcher.hold();
    constexpr int kSignals = 50000;
    const QDBusMessage signal = QDBusMessage::createSignal(
        kWatcherPath, kWatcher, QStringLiteral("StatusNotifierHostRegistered"));
    for (int i = 0; i < kSignals; ++i) ASSERT_TRUE(bus.send(signal));
    // Answered only once the program has taken every signal sent before it.
    const QDBusMessage id =
        bus.call(QDBusMessage::createMethodCall(
                     QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(program.pid()),
                     QStringLiteral("/StatusNotifierItem"),
                     QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"))
                     << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Id"),
                 QDBus::Block, 120000);
    ASSERT_EQ(id.type(), QDBusMessage::ReplyMessage) << id.errorMessage().toStdString();
    pump_events(1s);
    EXPECT_EQ(watcher.reads() - reads_before, 1) << "one read outstanding, however many signals";
    const long after = resident_kib(program.pid());
    ASSERT_GT(before, 0);
    EXPECT_LT(after - before, 16 * 1024) << before << " KiB before, " << after << " KiB after";

    // Once that read is answered, the signals that came meanwhile are read about once more.
    watcher.release(bus);
    EXPECT_TRUE(wait_for([&] { return watcher.reads() - reads_before == 2; }, 10s))
        << watcher.reads() - reads_before;
    pump_events(1s);
    EXPECT_EQ(watcher.reads() - reads_before, 2);
    EXPECT_TRUE(program.running());
  }
  bus.unregisterService(kWatcher);
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace kestrow::testing

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
