/*
 * Runs the program under test on a private Xvfb display with jwm and a tray host, drives its page
 * over the DevTools protocol, reads its X windows with xwininfo and xprop, and talks to D-Bus
 * through gdbus. Screen::get builds one shared screen; Program builds an isolated environment
 * under a root directory that points at that screen and at a fresh debugging port, which
 * Page::connect then uses. Every wait pumps the Qt event loop so sockets, timers and child
 * processes keep moving. Screen::stop must run at the end to end the children and remove the
 * screen's directory.
 */
#include "program_harness.h"

#include <signal.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Listening on port 0 makes the system pick an unused loopback port; the server closes on return,
// so the port is only likely still free when the program binds it, and 0 comes back if listen
// fails.
int free_port() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

// Waits up to 10 s and returns only standard output; a tool that fails to start or times out gives
// whatever was read, possibly nothing.
QString run_tool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Returns the body after the first blank line, or empty when connecting takes over 1 s or no
// header end ever arrives.
QByteArray http_get(int port, const char* path) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  if (!socket.waitForConnected(1000)) return {};
  socket.write(QByteArray("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
               QByteArray::number(port) + "\r\nConnection: close\r\n\r\n");
  QByteArray all;
  QElapsedTimer timer;
  timer.start();
  // The debugging server may keep the connection open: the body ends at its length.
  static const QRegularExpression length("\r\nContent-Length: *(\\d+)\r\n",
                                         QRegularExpression::CaseInsensitiveOption);
  // Reads in 50 ms slices for at most 3 s and stops early once the body is complete: with headers
  // ending at index 100 and Content-Length 20, it stops when all.size() reaches 124.
  while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 3000) {
    socket.waitForReadyRead(50);
    all += socket.readAll();
    const auto body = all.indexOf("\r\n\r\n");
    const auto m = length.match(all);
    if (body >= 0 && m.hasMatch() && all.size() - (body + 4) >= m.captured(1).toLongLong()) break;
  }
  // Picks up bytes that arrived as the server closed, which is what ends the loop through the
  // state check.
  all += socket.readAll();
  const auto body = all.indexOf("\r\n\r\n");
  return body < 0 ? QByteArray() : all.mid(body + 4);
}

// depth counts the leading whitespace of the tree line, so a larger depth means a more deeply
// nested window.
struct TreeLine {
  XWindow window;
  int depth = 0;
};

// The windows of class "kestrow" in `xwininfo -root -tree`, with their nesting depth.
std::vector<TreeLine> kestrow_windows() {
  // Captures indentation, hex id, width, height and the trailing absolute +x+y; the first offset
  // pair is matched but not kept.
  static const QRegularExpression line(
      R"(^(\s*)(0x[0-9a-f]+) .*\("app\.kestrow\.Kestrow" "Kestrow"\)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+))");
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
    // The tree listing gives no map state, so each matching window costs one more xwininfo call.
    const QString info = run_tool("xwininfo", {"-id", m.captured(2)});
    t.window.viewable = info.contains("Map State: IsViewable");
    found.push_back(t);
  }
  return found;
}

// A window manager with nothing but decorations and Alt+F4: jwm's own tray stays out.
constexpr char kJwmConfig[] = R"(<?xml version="1.0"?>
<JWM>
  <Key mask="A" key="F4">close</Key>
</JWM>
)";

// One panel along the top holding only the notification area, which is xfce4-panel's
// status-notifier host (and watcher) as well as an XEmbed tray.
constexpr char kPanelConfig[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";

// A failed bus query counts as no watcher, as does any reply without "true".
bool watcher_present(const Screen& screen) {
  const auto owner = gdbus(
      screen, {"call", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
               "--method", "org.freedesktop.DBus.NameHasOwner", "org.kde.StatusNotifierWatcher"});
  return owner && owner->find("true") != std::string::npos;
}

// The stream is a temporary, so the file is written and closed by the end of the statement.
void write_file(const fs::path& path, const char* text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

}  // namespace

// Built on the first call, which is when Xvfb, jwm and trayer start; every later call returns the
// same screen.
Screen& Screen::get() {
  static Screen screen(Tray::XEmbed);
  return screen;
}

// Display numbers start at an offset from the pid plus 7 per screen made in this process: pid
// 12345 gives 140 + 145 = 285, then 292 for a second screen. Numbers with a socket or lock file
// are skipped, and ok_ stays false if nothing below 700 comes up.
Screen::Screen(Tray tray, const char* size) {
  std::string tmpl = (fs::temp_directory_path() / "kestrow-screen-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return;
  dir_ = tmpl;
  static int next = 0;
  const int first = 140 + static_cast<int>(QCoreApplication::applicationPid() % 200) + 7 * next++;
  for (int n = first; n < 700; ++n) {
    if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
        fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
      continue;
    }
    display_ = ':' + std::to_string(n);
    xvfb_ = std::make_unique<QProcess>();
    xvfb_->start("Xvfb", {QString::fromStdString(display_), "-screen", "0",
                          QString("%1x24").arg(size), "-nolisten", "tcp"});
    bool up = false;
    // Waits up to about 10 s (100 slices of 100 ms) for the display socket, giving up early if
    // Xvfb exits.
    for (int i = 0; i < 100 && xvfb_->state() != QProcess::NotRunning; ++i) {
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
        up = true;
        break;
      }
      xvfb_->waitForFinished(100);
    }
    if (!up) continue;  // taken by someone starting at the same moment
    write_file(dir_ / "jwmrc", kJwmConfig);
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(display_));
    // Keeps the window manager off whatever session bus the test runner inherited.
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    wm_ = std::make_unique<QProcess>();
    wm_->setProcessEnvironment(env);
    wm_->start("jwm", {"-f", QString::fromStdString((dir_ / "jwmrc").string())});
    ok_ = wm_->waitForStarted(5000);
    // Gives jwm time to manage the screen before a tray host maps its window.
    pump_events(300ms);
    if (ok_ && tray != Tray::None) ok_ = start_tray(tray);
    // Sets DISPLAY in this process even when ok_ is false, so every xwininfo, xprop, xdotool and
    // import call here targets this screen.
    make_current();
    return;
  }
}

void Screen::make_current() const { qputenv("DISPLAY", QByteArray::fromStdString(display_)); }

// trayer counts as up once started; xfce4-panel counts only once the status-notifier watcher name
// appears on this screen's bus within 20 s.
bool Screen::start_tray(Tray tray) {
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", QString::fromStdString(display_));
  env.remove("DBUS_SESSION_BUS_ADDRESS");
  tray_ = std::make_unique<QProcess>();
  tray_->setProcessEnvironment(env);
  if (tray == Tray::XEmbed) {
    tray_->start("setsid", {"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                            "--width", "200", "--height", "32"});
    if (!tray_->waitForStarted(5000)) return false;
    pump_events(1s);  // the tray claims its selection
    return true;
  }
  // The panel on a session bus of the screen, with a private configuration.
  if (start_bus().empty()) return false;
  write_file(dir_ / "panel" / "xfce4" / "xfconf" / "xfce-perchannel-xml" / "xfce4-panel.xml",
             kPanelConfig);
  env.insert("XDG_CONFIG_HOME", QString::fromStdString((dir_ / "panel").string()));
  // Keeps the panel from starting an accessibility bus that would outlive the test.
  env.insert("NO_AT_BRIDGE", "1");  // no accessibility bus to outlive the test
  env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus_));
  tray_->setProcessEnvironment(env);
  tray_->start("setsid", {"xfce4-panel"});
  if (!tray_->waitForStarted(5000)) return false;
  const bool up = wait_for([&] { return watcher_present(*this); }, 20s);
  pump_events(500ms);
  return up;
}

// Starts the session bus once and caches the address dbus-daemon prints as its first line; an
// empty string means no bus.
const std::string& Screen::start_bus() {
  if (!bus_.empty()) return bus_;
  bus_daemon_ = std::make_unique<QProcess>();
  bus_daemon_->start("setsid", {"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  if (bus_daemon_->waitForStarted(5000) && bus_daemon_->waitForReadyRead(10000)) {
    bus_ = bus_daemon_->readLine().trimmed().toStdString();
  }
  return bus_;
}

// The tray host and the bus run in process groups of their own (setsid), so that what they
// start ends with them.
bool Screen::stop_tray() {
  // Killing the negative pid reaches the whole group; success needs the watcher name gone within
  // 10 s, and with no bus the query fails and counts as gone.
  if (!tray_ || tray_->state() == QProcess::NotRunning) return false;
  ::kill(-static_cast<pid_t>(tray_->processId()), SIGKILL);
  tray_->waitForFinished(5000);
  tray_.reset();
  return wait_for([&] { return !watcher_present(*this); }, 10s);
}

void Screen::stop() {
  // Groups are signalled first so their descendants end too; then each direct child gets
  // terminate, kill after 5 s, with Xvfb last after its clients.
  for (auto* group : {tray_.get(), bus_daemon_.get()}) {
    if (group != nullptr && group->state() != QProcess::NotRunning) {
      ::kill(-static_cast<pid_t>(group->processId()), SIGTERM);
    }
  }
  for (auto* p : {tray_.get(), bus_daemon_.get(), wm_.get(), xvfb_.get()}) {
    if (p == nullptr || p->state() == QProcess::NotRunning) continue;
    p->terminate();
    if (!p->waitForFinished(5000)) p->kill();
    p->waitForFinished(5000);
  }
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    // Cleared so a second stop removes nothing.
    dir_.clear();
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
    pump_events(50ms);
  }
  return false;
}

// Replies are matched by id, so events and other replies on the socket are ignored; awaitPromise
// lets the expression be a promise and returnByValue brings objects back as JSON. With no matching
// reply in 10 s the result stays an undefined QJsonValue.
QJsonValue Page::eval(const QString& expression) {
  const int id = next_id_++;
  QJsonObject params{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}};
  QJsonObject call{{"id", id}, {"method", "Runtime.evaluate"}, {"params", params}};
  QJsonValue result;
  bool done = false;
  QEventLoop loop;
  auto conn = QObject::connect(&socket_, &QWebSocket::textMessageReceived, &loop,
                               [&](const QString& message) {
                                 const auto reply = QJsonDocument::fromJson(message.toUtf8());
                                 if (reply["id"].toInt() != id) return;
                                 result = reply["result"]["result"]["value"];
                                 done = true;
                                 loop.quit();
                               });
  socket_.sendTextMessage(QString::fromUtf8(QJsonDocument(call).toJson(QJsonDocument::Compact)));
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  if (!done) loop.exec();
  // Drops the handler before the locals it captures by reference go out of scope.
  QObject::disconnect(conn);
  return result;
}

// Falsy and undefined results count as not yet; each eval can itself take 10 s, so the total can
// run past limit.
bool Page::wait_true(const QString& expression, std::chrono::milliseconds limit) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < limit.count()) {
    if (eval(expression).toBool()) return true;
    pump_events(100ms);
  }
  return false;
}

// Anything but a string value in the reply, such as from a missing element, reads back as an empty
// string.
QString Page::text(const char* id) {
  return eval(QString("document.getElementById('%1').textContent").arg(id)).toString();
}

// Locale, bus, headless and Chromium-flag variables are removed, per-user directories live under
// launch.root, and both ports are fresh; launch.env is applied last so a test can override any of
// these or unset one with an empty optional.
Program::Program(const Launch& launch) {
  debug_port_ = free_port();
  auto env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"LC_ALL", "LANG", "LANGUAGE", "LC_MESSAGES", "DBUS_SESSION_BUS_ADDRESS",
                           "KESTROW_HEADLESS", "QTWEBENGINE_CHROMIUM_FLAGS", "WAYLAND_DISPLAY"}) {
    env.remove(name);
  }
  const auto dir = [&](const char* name) {
    return QString::fromStdString((launch.root / name).string());
  };
  fs::create_directories(launch.root / "run");
  // Owner-only access, as the XDG base directory rules require of a runtime directory.
  fs::permissions(launch.root / "run", fs::perms::owner_all);
  const Screen& screen = launch.screen != nullptr ? *launch.screen : Screen::get();
  env.insert("DISPLAY", QString::fromStdString(screen.display()));
  // Without a bus on the screen the program gets no session bus address at all, since the
  // inherited one was removed above.
  if (!screen.bus().empty()) {
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(screen.bus()));
  }
  env.insert("HOME", QString::fromStdString(launch.root.string()));
  env.insert("KESTROW_HOME", dir("home"));
  env.insert("XDG_CONFIG_HOME", dir("config"));
  env.insert("XDG_DATA_HOME", dir("data"));
  env.insert("XDG_RUNTIME_DIR", dir("run"));
  env.insert("KESTROW_PORT", QString::number(free_port()));
  // Qt WebEngine refuses to run as root with its sandbox on; the program never sets this.
  env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
  env.insert("QTWEBENGINE_REMOTE_DEBUGGING", QString::number(debug_port_));
  for (const auto& [name, value] : launch.env) {
    if (value) {
      env.insert(QString::fromStdString(name), QString::fromStdString(*value));
    } else {
      env.remove(QString::fromStdString(name));
    }
  }
  process_.setProcessEnvironment(env);
  process_.setWorkingDirectory(QString::fromStdString(launch.root.string()));
  // output() then returns standard output and standard error interleaved.
  process_.setProcessChannelMode(QProcess::MergedChannels);
  QStringList args;
  if (launch.minimized) args << "--minimized";
  const fs::path binary = launch.binary.empty() ? fs::path(KESTROW_BIN) : launch.binary;
  process_.start(QString::fromStdString(binary.string()), args);
  // A failed start is not reported here; callers check started().
  process_.waitForStarted(10000);
}

// Sends SIGTERM, then SIGKILL if the program is still alive after 5 s.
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

// Empty when still running after limit, -1 after a crash, otherwise the exit code.
std::optional<int> Program::wait_exit(std::chrono::milliseconds limit) {
  if (running() && !process_.waitForFinished(static_cast<int>(limit.count()))) return std::nullopt;
  if (process_.exitStatus() != QProcess::NormalExit) return -1;
  return process_.exitCode();
}

std::string Program::output() { return process_.readAll().toStdString(); }

// Drops each line up to its first space; a line with no space is kept whole, since npos + 1 wraps
// to 0. A missing log gives no lines.
std::vector<std::string> log_lines(const fs::path& home) {
  std::ifstream in(home / "logs" / "kestrow.log");
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line.substr(line.find(' ') + 1));
  return lines;
}

// Compares whole lines after that prefix and rereads the entire log every 100 ms.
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

// The main window is never smaller than 400 x 560; a tray icon is far smaller.
constexpr int kIconLimit = 200;

// The first window in tree order at least kIconLimit wide; tray_icon below takes the first
// narrower one.
std::optional<XWindow> main_window() {
  for (const auto& t : kestrow_windows()) {
    if (t.window.width >= kIconLimit) return t.window;
  }
  return std::nullopt;
}

std::optional<XWindow> tray_icon() {
  for (const auto& t : kestrow_windows()) {
    if (t.window.width < kIconLimit) return t.window;
  }
  return std::nullopt;
}

// The word after "window state:", empty when the window has no WM_STATE.
std::string wm_state(unsigned long window) {
  const QString out = run_tool("xprop", {"-id", QString::number(window), "WM_STATE"});
  static const QRegularExpression state("window state: (\\w+)");
  const auto m = state.match(out);
  return m.hasMatch() ? m.captured(1).toStdString() : std::string();
}

// args must start with the gdbus subcommand, since --session goes right after it; a timeout, crash
// or nonzero exit gives nothing.
std::optional<std::string> gdbus(const Screen& screen, const QStringList& args) {
  QProcess p;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(screen.bus()));
  p.setProcessEnvironment(env);
  QStringList all = {args.front(), "--session"};
  all += args.mid(1);
  p.start("gdbus", all);
  if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    return std::nullopt;
  }
  return QString::fromUtf8(p.readAllStandardOutput()).toStdString();
}

// Services started later on demand inherit this activation environment: this display, GNOME as the
// desktop, and dir as their home, config and runtime place. ok_ reflects only this one call.
DesktopSettings::DesktopSettings(const Screen& screen, const fs::path& dir)
    : screen_(screen), dir_(dir) {
  fs::create_directories(dir_ / "config");
  fs::create_directories(dir_ / "run");
  fs::permissions(dir_ / "run", fs::perms::owner_all);
  // What a session hands the services it starts on demand: the portal and its GTK back end need
  // the display and the desktop's name, dconf a place of its own.
  ok_ = gdbus(screen_,
              {"call", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
               "--method", "org.freedesktop.DBus.UpdateActivationEnvironment",
               QString("{'DISPLAY': '%1', 'XDG_CURRENT_DESKTOP': 'GNOME', "
                       "'HOME': '%2', 'XDG_CONFIG_HOME': '%2/config', "
                       "'XDG_RUNTIME_DIR': '%2/run'}")
                   .arg(QString::fromStdString(screen_.display()),
                        QString::fromStdString(dir_.string()))})
            .has_value();
}

// Uses the same config and runtime directories as the activated services, with keys of
// org.gnome.desktop.interface.
bool DesktopSettings::set(const char* key, const char* value) {
  QProcess p;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(screen_.bus()));
  env.insert("XDG_CONFIG_HOME", QString::fromStdString((dir_ / "config").string()));
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString((dir_ / "run").string()));
  p.setProcessEnvironment(env);
  p.start("gsettings", {"set", "org.gnome.desktop.interface", key, value});
  return p.waitForFinished(10000) && p.exitCode() == 0;
}

// Raw gdbus text of the portal's color-scheme, which first_open compares with "(<<uint32 1>>,)\n"
// for dark; empty when the call fails.
std::string DesktopSettings::portal_color_scheme() {
  return gdbus(screen_, {"call", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
                         "/org/freedesktop/portal/desktop", "--method",
                         "org.freedesktop.portal.Settings.Read", "org.freedesktop.appearance",
                         "color-scheme"})
      .value_or("");
}

// Needs a window of main size whose map state matches, so with no such window even waiting for
// false fails.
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

// Polls every 100 ms with events pumped between tries.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < limit.count()) {
    if (done()) return true;
    pump_events(100ms);
  }
  return false;
}

// A nested loop lets socket data, process output and timers be delivered while the caller waits.
void pump_events(std::chrono::milliseconds time) {
  QEventLoop loop;
  QTimer::singleShot(time, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace kestrow::testing
