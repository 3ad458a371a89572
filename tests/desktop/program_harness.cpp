/*
 * Implements the test harness that drives the real program. Screen::get lazily starts one private
 * Xvfb display with trayer as its tray, and exports DISPLAY so trayer and the X tools used here
 * reach that display. Program launches the binary in an isolated environment that points at that
 * display and at a free remote-debugging port. Page finds the program's page through that port and
 * evaluates expressions over the DevTools websocket. Windows are found by parsing xwininfo output.
 * Every wait polls through pump_events so Qt sockets and timers keep working, and Screen must
 * exist before any Program reads its display.
 */
#include "program_harness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <fstream>
#include <sstream>
#include <thread>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Port 0 lets the system pick an unused port; the server closes when it goes out of scope, leaving
// only the number.
int free_port() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

// Waits up to 10 s and returns stdout only; a missing or hanging tool yields what was written,
// often empty, which callers treat as no match.
QString run_tool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Reads until the server closes or 3 s pass, then returns everything after the header separator;
// an unreachable port or a reply without headers gives an empty array, which parses as an empty
// JSON list.
QByteArray http_get(int port, const char* path) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  if (!socket.waitForConnected(1000)) return {};
  socket.write(QByteArray("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
               QByteArray::number(port) + "\r\nConnection: close\r\n\r\n");
  QByteArray all;
  QElapsedTimer timer;
  timer.start();
  while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 3000) {
    socket.waitForReadyRead(200);
    all += socket.readAll();
  }
  // Collects bytes that arrived together with the close, after the loop saw the disconnected
  // state.
  all += socket.readAll();
  const auto body = all.indexOf("\r\n\r\n");
  return body < 0 ? QByteArray() : all.mid(body + 4);
}

struct TreeLine {
  XWindow window;
  int depth = 0;
};

// The windows of class "kestrow" in `xwininfo -root -tree`, with their nesting depth.
std::vector<TreeLine> kestrow_windows() {
  // Captures the indentation, the hex id, width, height and the absolute position after the
  // relative one: for "     0x1a00003 "K": ("kestrow" "Kestrow")  520x700+0+0  +380+100", depth is
  // 5, size 520x700 and position 380,100.
  static const QRegularExpression line(
      R"(^(\s*)(0x[0-9a-f]+) .*\("kestrow" "Kestrow"\)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+))");
  std::vector<TreeLine> found;
  const QString tree = run_tool("xwininfo", {"-root", "-tree"});
  for (const QString& text : tree.split('\n')) {
    const auto m = line.match(text);
    if (!m.hasMatch()) continue;
    TreeLine t;
    t.depth = static_cast<int>(m.captured(1).size());
    t.window.id = m.captured(2).toULong(nullptr, 16);
    t.window.width = m.captured(3).toInt();
    t.window.height = m.captured(4).toInt();
    t.window.x = m.captured(5).toInt();
    t.window.y = m.captured(6).toInt();
    // The tree listing has no map state, so each matching window costs one more xwininfo call.
    const QString info = run_tool("xwininfo", {"-id", m.captured(2)});
    t.window.viewable = info.contains("Map State: IsViewable");
    found.push_back(t);
  }
  return found;
}

}  // namespace

Screen& Screen::get() {
  // Constructed on the first call only; stop has to be called explicitly to end Xvfb and trayer.
  static Screen screen;
  return screen;
}

Screen::Screen() {
  // Starting at 140 plus pid modulo 200 spreads concurrent test programs over different displays:
  // pid 12345 gives 145, so :285 is tried first. If no number below 600 works, ok_ stays false and
  // display_ empty.
  for (int n = 140 + static_cast<int>(QCoreApplication::applicationPid() % 200); n < 600; ++n) {
    if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
        fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
      continue;
    }
    display_ = ':' + std::to_string(n);
    xvfb_ = std::make_unique<QProcess>();
    xvfb_->start("Xvfb", {QString::fromStdString(display_), "-screen", "0", "1280x900x24",
                          "-nolisten", "tcp"});
    bool up = false;
    // Waits up to about 10 s for the display's socket file; if Xvfb exits first, the loop ends
    // early and the next number is tried.
    for (int i = 0; i < 100 && xvfb_->state() != QProcess::NotRunning; ++i) {
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
        up = true;
        break;
      }
      xvfb_->waitForFinished(100);
    }
    if (!up) continue;  // taken by someone starting at the same moment
    qputenv("DISPLAY", QByteArray::fromStdString(display_));
    tray_ = std::make_unique<QProcess>();
    tray_->start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                            "200", "--height", "32"});
    // ok_ only says trayer started, so the one-second pump gives it time to own the tray.
    ok_ = tray_->waitForStarted(5000);
    pump_events(1s);  // the tray claims its selection
    return;
  }
}

void Screen::stop() {
  // The tray goes first, while its display still exists; each process gets SIGTERM, then SIGKILL
  // after 5 s.
  for (auto* p : {tray_.get(), xvfb_.get()}) {
    if (p == nullptr || p->state() == QProcess::NotRunning) continue;
    p->terminate();
    if (!p->waitForFinished(5000)) p->kill();
    p->waitForFinished(5000);
  }
}

bool Page::connect(int port, std::chrono::milliseconds limit) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < limit.count()) {
    const QByteArray body = http_get(port, "/json/list");
    const auto list = QJsonDocument::fromJson(body).array();
    for (const auto& entry : list) {
      const auto o = entry.toObject();
      if (o["type"].toString() != "page" || !o["url"].toString().startsWith("kestrow://app/")) {
        continue;
      }
      socket_.open(QUrl(o["webSocketDebuggerUrl"].toString()));
      QElapsedTimer wait;
      wait.start();
      while (socket_.state() != QAbstractSocket::ConnectedState && wait.elapsed() < 5000) {
        pump_events(50ms);
      }
      return socket_.state() == QAbstractSocket::ConnectedState;
    }
    pump_events(200ms);
  }
  return false;
}

QJsonValue Page::eval(const QString& expression) {
  // Increasing ids tie each reply to its request, so late replies to earlier, timed-out calls are
  // ignored.
  const int id = next_id_++;
  QJsonObject params{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}};
  QJsonObject call{{"id", id}, {"method", "Runtime.evaluate"}, {"params", params}};
  QJsonValue result;
  bool done = false;
  QEventLoop loop;
  auto conn = QObject::connect(&socket_, &QWebSocket::textMessageReceived, &loop,
                               [&](const QString& message) {
                                 const auto reply = QJsonDocument::fromJson(message.toUtf8());
                                 // Protocol events carry no id, so toInt gives 0, which never
                                 // equals an id because ids start at 1.
                                 if (reply["id"].toInt() != id) return;
                                 // A timeout, an exception or a non-serialisable value leaves
                                 // result undefined, which reads as false or an empty string.
                                 result = reply["result"]["result"]["value"];
                                 done = true;
                                 loop.quit();
                               });
  socket_.sendTextMessage(QString::fromUtf8(QJsonDocument(call).toJson(QJsonDocument::Compact)));
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  if (!done) loop.exec();
  // The lambda captures locals by reference, so it must not fire after eval returns.
  QObject::disconnect(conn);
  return result;
}

bool Page::wait_true(const QString& expression, std::chrono::milliseconds limit) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < limit.count()) {
    if (eval(expression).toBool()) return true;
    pump_events(100ms);
  }
  return false;
}

QString Page::text(const char* id) {
  return eval(QString("document.getElementById('%1').textContent").arg(id)).toString();
}

Program::Program(const Launch& launch) {
  debug_port_ = free_port();
  auto env = QProcessEnvironment::systemEnvironment();
  // Locale, session bus and engine flags from the caller's environment are dropped so they cannot
  // change the program's behaviour.
  for (const char* name : {"LC_ALL", "LANG", "LANGUAGE", "LC_MESSAGES", "DBUS_SESSION_BUS_ADDRESS",
                           "KESTROW_HEADLESS", "QTWEBENGINE_CHROMIUM_FLAGS", "WAYLAND_DISPLAY"}) {
    env.remove(name);
  }
  const auto dir = [&](const char* name) {
    return QString::fromStdString((launch.root / name).string());
  };
  fs::create_directories(launch.root / "run");
  // XDG_RUNTIME_DIR points here and the one-instance socket is created in it, so it is owner-only
  // (0700).
  fs::permissions(launch.root / "run", fs::perms::owner_all);
  env.insert("DISPLAY", QString::fromStdString(Screen::get().display()));
  env.insert("HOME", QString::fromStdString(launch.root.string()));
  env.insert("KESTROW_HOME", dir("home"));
  env.insert("XDG_CONFIG_HOME", dir("config"));
  env.insert("XDG_DATA_HOME", dir("data"));
  env.insert("XDG_RUNTIME_DIR", dir("run"));
  env.insert("KESTROW_PORT", QString::number(free_port()));
  // Qt WebEngine refuses to run as root with its sandbox on; the program never sets this.
  env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
  env.insert("QTWEBENGINE_REMOTE_DEBUGGING", QString::number(debug_port_));
  // Applied last, so a test can override or remove any variable set above, for example unset
  // DISPLAY with nullopt.
  for (const auto& [name, value] : launch.env) {
    if (value) {
      env.insert(QString::fromStdString(name), QString::fromStdString(*value));
    } else {
      env.remove(QString::fromStdString(name));
    }
  }
  process_.setProcessEnvironment(env);
  process_.setWorkingDirectory(QString::fromStdString(launch.root.string()));
  // output() then returns stdout and stderr interleaved in one stream.
  process_.setProcessChannelMode(QProcess::MergedChannels);
  QStringList args;
  if (launch.minimized) args << "--minimized";
  process_.start(KESTROW_BIN, args);
  process_.waitForStarted(10000);
}

Program::~Program() {
  if (running()) {
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
}

bool Program::started() const { return process_.state() == QProcess::Running; }

// nullopt only when the program is still running after the limit; a crash gives -1.
std::optional<int> Program::wait_exit(std::chrono::milliseconds limit) {
  if (running() && !process_.waitForFinished(static_cast<int>(limit.count()))) return std::nullopt;
  if (process_.exitStatus() != QProcess::NormalExit) return -1;
  return process_.exitCode();
}

std::string Program::output() { return process_.readAll().toStdString(); }

std::vector<std::string> log_lines(const fs::path& home) {
  std::ifstream in(home / "logs" / "kestrow.log");
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line.substr(line.find(' ') + 1));
  return lines;
}

// Rereads the whole log every 100 ms and needs an exact match with the text after the first space.
bool wait_log_line(const fs::path& home, const std::string& want, std::chrono::milliseconds limit) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < limit.count()) {
    for (const auto& line : log_lines(home)) {
      if (line == want) return true;
    }
    pump_events(100ms);
  }
  return false;
}

std::optional<XWindow> main_window() {
  for (const auto& t : kestrow_windows()) {
    // The first match in tree order wins; the tray icon sits deeper, inside trayer's windows.
    if (t.depth <= 5) return t.window;  // a direct child of the root window
  }
  return std::nullopt;
}

std::optional<XWindow> tray_icon() {
  for (const auto& t : kestrow_windows()) {
    if (t.depth > 5) return t.window;
  }
  return std::nullopt;
}

// A missing main window matches neither state, so waiting for false needs the window still to
// exist, unmapped.
bool wait_main_window_viewable(bool viewable, std::chrono::milliseconds limit) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < limit.count()) {
    const auto w = main_window();
    if (w && w->viewable == viewable) return true;
    pump_events(100ms);
  }
  return false;
}

void xdotool(const QStringList& args) { run_tool("xdotool", args); }

void screenshot(const fs::path& file) {
  run_tool("import", {"-window", "root", QString::fromStdString(file.string())});
}

// A nested event loop instead of a sleep, so websocket messages, process signals and timers are
// handled while waiting.
void pump_events(std::chrono::milliseconds time) {
  QEventLoop loop;
  QTimer::singleShot(time, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace kestrow::testing
