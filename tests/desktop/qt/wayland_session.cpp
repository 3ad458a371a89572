/*
 * Runs a Wayland desktop session for tests under a separate account. A temporary root holds the
 * session's home, runtime directory and a private session bus, plus either sway (with waybar as
 * tray) or headless GNOME Shell (with a test extension that answers queries, and optionally the
 * AppIndicator extension). Every process starts through runuser and env -i with an environment
 * built by Session::environment. Each one carries two markers, one for the session and one for
 * itself, so SessionProcess and stop can find and end it along with any descendant that inherits
 * its environment. Window state, closing, focusing and launching go through swaymsg on sway and
 * through the test extension's D-Bus methods on GNOME. error_ records the first start-up step that
 * failed.
 */
#include "wayland_session.h"

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <fstream>
#include <functional>
#include <sstream>

#include "program_harness.h"

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kAppId[] = "app.kestrow.Kestrow";
constexpr char kProbe[] = "app.kestrow.TestShell";
constexpr char kProbeExtension[] = "kestrow-test@kestrow.app";
constexpr char kAppIndicatorExtension[] = "ubuntu-appindicators@ubuntu.com";
// The socket name GNOME Shell is told to create under XDG_RUNTIME_DIR; clients also receive it as
// WAYLAND_DISPLAY.
constexpr char kGnomeDisplay[] = "wayland-kestrow-60";

// Every process that carries `marker` (an exact VAR=value entry of its environment).
std::vector<pid_t> marked(const std::string& marker) {
  std::vector<pid_t> found;
  std::error_code ec;
  // Only all-digit entries of /proc are processes. Each environ file holds NUL-separated VAR=value
  // strings. A process that is gone or whose environ cannot be read yields nothing and is skipped.
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::string var;
    while (std::getline(in, var, '\0')) {
      if (var == marker) {
        found.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
    }
  }
  return found;
}

// Ends every process carrying the marker: politely, then for good.
void end_marked(const std::string& marker) {
  // Each pass rescans, so a process that already ended after SIGTERM gets no SIGKILL. When nothing
  // is marked, the function returns without sending anything. Each signal gets up to 3 s to take
  // effect.
  for (int sig : {SIGTERM, SIGKILL}) {
    auto pids = marked(marker);
    if (pids.empty()) return;
    for (pid_t pid : pids) ::kill(pid, sig);
    wait_for([&] { return marked(marker).empty(); }, 3s);
  }
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int free_port() {
  QTcpServer server;
  // Port 0 lets the kernel pick a free local port. The server closes when it leaves scope, and
  // only the number is kept.
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

// The string of gdbus's "('…',)" reply.
std::string gvariant_string(const std::string& reply) {
  // Takes the text between the first and the last single quote and drops each escaping backslash.
  // For example, "('a\'b',)" gives "a'b". Without a quoted pair, the result is empty.
  const auto open = reply.find('\'');
  const auto close = reply.rfind('\'');
  if (open == std::string::npos || close <= open) return {};
  std::string out;
  for (auto i = open + 1; i < close; ++i) {
    if (reply[i] == '\\' && i + 1 < close) ++i;
    out += reply[i];
  }
  return out;
}

void chown_tree(const fs::path& path, uid_t uid, gid_t gid) {
  std::error_code ec;
  // Hands the tree to the session account so its processes can write there. lchown changes
  // symlinks themselves rather than their targets. Failures are ignored.
  [[maybe_unused]] int ignored = ::chown(path.c_str(), uid, gid);
  for (const auto& entry : fs::recursive_directory_iterator(path, ec)) {
    ignored = ::lchown(entry.path().c_str(), uid, gid);
  }
}

// A panel with nothing but the status-notifier tray; waybar is also the watcher.
constexpr char kWaybarConfig[] = R"({"layer": "top", "height": 30, "modules-right": ["tray"]})";

// Tabs, so that another window covers Kestrow's; a launcher's token brings the focus.
constexpr char kSwayConfig[] = R"(workspace_layout tabbed
focus_on_window_activation smart
xwayland enable
output HEADLESS-1 resolution 1280x800
)";

}  // namespace

SessionProcess::SessionProcess(QProcess* process, std::string marker)
    : process_(process), marker_(std::move(marker)) {}

SessionProcess::~SessionProcess() {
  // First ends everything carrying this process's own marker, then kills the runuser child if it
  // still runs, waiting up to 5 s.
  end_marked(marker_);
  if (running()) {
    process_->kill();
    process_->waitForFinished(5000);
  }
}

std::optional<int> SessionProcess::wait_exit(std::chrono::milliseconds limit) {
  // Returns nothing only when the process still runs after the limit.
  if (running() && !process_->waitForFinished(static_cast<int>(limit.count()))) {
    return std::nullopt;
  }
  // A crash or death by signal reports -1, so callers comparing the result with 0 count it as
  // failure.
  if (process_->exitStatus() != QProcess::NormalExit) return -1;
  return process_->exitCode();
}

// Everything read so far from the merged stdout and stderr.
std::string SessionProcess::output() { return process_->readAll().toStdString(); }

std::vector<pid_t> SessionProcess::pids() const { return marked(marker_); }

Session::Session(Compositor compositor, bool tray) : compositor_(compositor) {
  // Each failure sets error_ and returns early. Until mkdtemp succeeds root_ stays empty, so stop
  // then has nothing to remove.
  const passwd* account = ::getpwnam(kSessionAccount);
  if (account == nullptr) {
    error_ = std::string("no account ") + kSessionAccount;
    return;
  }
  std::string tmpl = (fs::temp_directory_path() / "kestrow-wayland-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    error_ = "mkdtemp failed";
    return;
  }
  root_ = tmpl;
  // Every session process carries this VAR=value entry, which is how stop finds all of them.
  marker_ = "KESTROW_TEST_SESSION=" + root_.string();
  for (const char* dir : {"run", "home/kestrow", "home/.config", "home/.local/share"}) {
    fs::create_directories(root_ / dir);
  }
  // Owner-only access, as the XDG base directory specification requires of XDG_RUNTIME_DIR.
  fs::permissions(root_ / "run", fs::perms::owner_all);
  const std::string home = (root_ / "home").string();
  base_env_ = {
      {"HOME", home},
      {"USER", kSessionAccount},
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"XDG_RUNTIME_DIR", (root_ / "run").string()},
      {"XDG_CONFIG_HOME", home + "/.config"},
      {"XDG_DATA_HOME", home + "/.local/share"},
      {"XDG_CACHE_HOME", home + "/.cache"},
      {"XDG_DATA_DIRS", "/usr/local/share:/usr/share"},
      {"XDG_SESSION_TYPE", "wayland"},
      {"KESTROW_HOME", home + "/kestrow"},
      {"KESTROW_PORT", std::to_string(free_port())},
      // Qt WebEngine's sandbox needs privileges a test account lacks; the program never sets it.
      {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
      {"NO_AT_BRIDGE", "1"},
      {"LANG", "C.UTF-8"},  // tools print UTF-8; the program's tests set their own
  };
  // The program's desktop entry, launching the build's program, where the desktop finds it.
  std::string entry = read_file(KESTROW_DESKTOP_ENTRY);
  // Replaces the whole value of the Exec line, field codes included. For example, "Exec=kestrow
  // %U" becomes "Exec=" followed by KESTROW_BIN. When "\nExec=" is not found, the entry is written
  // unchanged.
  const auto exec = entry.find("\nExec=");
  if (exec != std::string::npos) {
    entry.replace(exec + 6, entry.find('\n', exec + 1) - (exec + 6), KESTROW_BIN);
  }
  write_file(root_ / "home/.local/share/applications" / (std::string(kAppId) + ".desktop"), entry);
  // This first pass lets the account use the tree before any service starts. The pass at the end
  // covers files written meanwhile, such as sway.conf and GNOME's keyfile.
  chown_tree(root_, account->pw_uid, account->pw_gid);

  std::string bus;
  // The bus comes first because every later process, the compositor included, takes its address
  // from base_env_.
  if (!start_bus("bus", bus)) return;
  base_env_["DBUS_SESSION_BUS_ADDRESS"] = bus;
  if (compositor == Compositor::Sway) {
    base_env_["XDG_CURRENT_DESKTOP"] = "sway";
    start_sway(tray);
  } else {
    base_env_["XDG_CURRENT_DESKTOP"] = "GNOME";
    start_gnome(tray);
  }
  chown_tree(root_, account->pw_uid, account->pw_gid);
}

bool Session::start_bus(const char* name, std::string& address) {
  const fs::path socket = root_ / "run" / name;
  address = "unix:path=" + socket.string();
  // dbus-daemon creates its socket file once it listens, so the file appearing under run/ means
  // the bus is ready.
  services_.push_back(start({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                             QString::fromStdString("--address=" + address)},
                            Plugin::Wayland));
  if (!wait_for([&] { return fs::exists(socket); }, 10s)) {
    error_ = std::string("the bus ") + name + " did not come up";
    return false;
  }
  return true;
}

bool Session::start_sway(bool tray) {
  write_file(root_ / "sway.conf", kSwayConfig);
  services_.push_back(start({"sway", "-c", QString::fromStdString((root_ / "sway.conf").string())},
                            Plugin::Wayland,
                            {{"WLR_BACKENDS", "headless"},
                             {"WLR_LIBINPUT_NO_DEVICES", "1"},
                             {"WLR_RENDERER", "pixman"}}));
  std::string ipc, display;
  // Sway names its sockets itself. run/ is polled until an IPC socket (sway-ipc.*) and a Wayland
  // socket (wayland-*, not its .lock file) both exist.
  const bool up = wait_for(
      [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root_ / "run", ec)) {
          const std::string name = e.path().filename().string();
          if (name.rfind("sway-ipc.", 0) == 0) ipc = e.path().string();
          if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos) {
            display = name;
          }
        }
        return !ipc.empty() && !display.empty();
      },
      15s);
  if (!up) {
    error_ = "sway did not start: " + services_.back()->output();
    return false;
  }
  base_env_["SWAYSOCK"] = ipc;
  base_env_["WAYLAND_DISPLAY"] = display;
  // XWayland's display, as sway gives it to the programs it starts.
  const fs::path file = root_ / "home" / "x-display";
  // Sway's exec runs the command in the environment sway gives its children. printf therefore
  // writes that DISPLAY to a file, which is then polled.
  sway_msg({"exec", QString::fromStdString("printf %s \"$DISPLAY\" > " + file.string())});
  wait_for([&] { return !(x_display_ = read_file(file)).empty(); }, 10s);
  if (x_display_.empty()) {
    error_ = "sway reports no XWayland display";
    return false;
  }
  // Without a tray, success is decided here.
  return !tray || start_tray();
}

bool Session::start_tray() {
  if (compositor_ == Compositor::Gnome) {
    // The shell turns the extension on as its own settings panel would.
    gdbus({"call", "--dest", "org.gnome.Shell", "--object-path", "/org/gnome/Shell", "--method",
           "org.gnome.Shell.Extensions.EnableExtension", kAppIndicatorExtension});
  } else {
    // The config is written after the initial ownership pass, so it is handed to the account here
    // before waybar reads it.
    write_file(root_ / "home/.config/waybar/config", kWaybarConfig);
    chown_tree(root_ / "home/.config", ::getpwnam(kSessionAccount)->pw_uid,
               ::getpwnam(kSessionAccount)->pw_gid);
    services_.push_back(start({"waybar"}, Plugin::Wayland));
  }
  // Either way, success means some connection owns the watcher name within 20 s; gdbus prints
  // "(true,)" when it does.
  const bool watcher = wait_for(
      [&] {
        const auto owner = gdbus(
            {"call", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
             "--method", "org.freedesktop.DBus.NameHasOwner", "org.kde.StatusNotifierWatcher"});
        return owner && owner->find("true") != std::string::npos;
      },
      20s);
  if (!watcher) {
    error_ = "the tray started no status-notifier watcher: " + services_.back()->output();
    return false;
  }
  return true;
}

bool Session::start_gnome(bool tray) {
  // GNOME Shell stops at start-up without a system bus; a private one stands in.
  std::string system_bus;
  // GNOME Shell gets its own private system bus, started the same way as the session bus.
  if (!start_bus("system_bus", system_bus)) return false;
  base_env_["DBUS_SYSTEM_BUS_ADDRESS"] = system_bus;
  // Settings from a key file, so that the extensions are on from the start.
  base_env_["GSETTINGS_BACKEND"] = "keyfile";
  std::string extensions = std::string("'") + kProbeExtension + "'";
  if (tray) extensions += std::string(", '") + kAppIndicatorExtension + "'";
  write_file(root_ / "home/.config/glib-2.0/settings/keyfile",
             "[org/gnome/shell]\nenabled-extensions=[" + extensions +
                 "]\ndisable-user-extensions=false\nwelcome-dialog-last-shown-version='999'\n");
  const fs::path probe = root_ / "home/.local/share/gnome-shell/extensions" / kProbeExtension;
  fs::create_directories(probe);
  std::error_code ec;
  // Copy errors go to ec. A missing extension then shows up as the timeout on its bus name below.
  fs::copy(KESTROW_TEST_EXTENSION, probe, fs::copy_options::recursive, ec);
  const passwd* account = ::getpwnam(kSessionAccount);
  chown_tree(root_ / "home", account->pw_uid, account->pw_gid);

  base_env_["WAYLAND_DISPLAY"] = kGnomeDisplay;
  services_.push_back(start({"gnome-shell", "--headless", "--wayland", "--virtual-monitor",
                             "1280x800", "--wayland-display", kGnomeDisplay},
                            Plugin::Wayland));
  const auto owned = [&](const char* name) {
    const auto owner =
        gdbus({"call", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
               "--method", "org.freedesktop.DBus.NameHasOwner", name});
    return owner && owner->find("true") != std::string::npos;
  };
  // The test extension owning its bus name shows that the shell is up and has loaded its
  // extensions.
  if (!wait_for([&] { return owned(kProbe); }, 60s)) {
    error_ = "GNOME Shell did not come up with the test extension: " + services_.back()->output();
    return false;
  }
  if (tray && !wait_for([&] { return owned("org.kde.StatusNotifierWatcher"); }, 20s)) {
    error_ = "the AppIndicator extension started no status-notifier watcher";
    return false;
  }
  // Reads the shell's own environment through the test extension, giving the XWayland display that
  // X clients need.
  x_display_ = gvariant_string(shell_call("Env", {"DISPLAY"}).value_or(""));
  // XWayland here asks for the cookie of the shell's authority file.
  base_env_["XAUTHORITY"] = gvariant_string(shell_call("Env", {"XAUTHORITY"}).value_or(""));
  if (x_display_.empty()) {
    error_ = "GNOME Shell reports no XWayland display";
    return false;
  }
  return true;
}

std::map<std::string, std::string> Session::environment(Plugin plugin) const {
  auto env = base_env_;
  // Splits the marker at its first '='. For example,
  // "KESTROW_TEST_SESSION=/tmp/kestrow-wayland-ab12" sets that variable to the path.
  env[marker_.substr(0, marker_.find('='))] = marker_.substr(marker_.find('=') + 1);
  // Wayland clients need only WAYLAND_DISPLAY from the base. X clients get the xcb platform and
  // the XWayland display.
  if (plugin == Plugin::Wayland) {
    env["QT_QPA_PLATFORM"] = "wayland";
  } else {
    env["QT_QPA_PLATFORM"] = "xcb";
    env["DISPLAY"] = x_display_;
  }
  return env;
}

std::unique_ptr<SessionProcess> Session::start(const QStringList& command, Plugin plugin,
                                               const std::map<std::string, std::string>& extra) {
  auto env = environment(plugin);
  for (const auto& [name, value] : extra) env[name] = value;
  // next_ makes the marker unique within the session, e.g. "<root>#3", so a SessionProcess ends
  // only its own command and what that spawned.
  const std::string marker =
      "KESTROW_TEST_PROCESS=" + root_.string() + "#" + std::to_string(next_++);
  // runuser switches to the session account, and env -i clears the inherited environment. Only the
  // marker and the listed variables reach the command, and entries in extra override those from
  // environment().
  QStringList args = {"-u", kSessionAccount, "--", "env", "-i", QString::fromStdString(marker)};
  for (const auto& [name, value] : env) args << QString::fromStdString(name + "=" + value);
  args += command;
  auto* process = new QProcess();
  process->setWorkingDirectory(QString::fromStdString(root_.string()));
  process->setProcessChannelMode(QProcess::MergedChannels);
  process->setStandardInputFile(QProcess::nullDevice());
  process->start("runuser", args);
  process->waitForStarted(10000);
  return std::make_unique<SessionProcess>(process, marker);
}

std::unique_ptr<SessionProcess> Session::start_kestrow(
    Plugin plugin, const QStringList& args, const std::map<std::string, std::string>& env) {
  return start(QStringList{KESTROW_BIN} + args, plugin, env);
}

std::optional<std::string> Session::run(const QStringList& command,
                                        std::chrono::milliseconds limit) {
  auto p = start(command, Plugin::Wayland);
  const auto status = p->wait_exit(limit);
  // A timeout (nothing), a crash (-1) and a nonzero exit all count as failure.
  if (status != 0) return std::nullopt;
  return p->output();
}

std::optional<std::string> Session::gdbus(const QStringList& args) {
  // gdbus takes its bus option after the subcommand. For example, {"call", "--dest", X} becomes
  // "gdbus call --session --dest X", and the session bus is the one in base_env_.
  QStringList all = {"gdbus", args.front(), "--session"};
  all += args.mid(1);
  return run(all);
}

std::optional<std::string> Session::sway_msg(const QStringList& args) {
  return run(QStringList{"swaymsg"} + args);
}

std::optional<std::string> Session::shell_call(const char* method, const QStringList& args) {
  return gdbus(QStringList{"call", "--dest", kProbe, "--object-path", "/app/kestrow/TestShell",
                           "--method", QString(kProbe) + "." + method} +
               args);
}

std::string Session::window_list() {
  if (compositor_ == Compositor::Sway) return sway_msg({"-t", "get_tree"}).value_or("");
  return gvariant_string(shell_call("Windows").value_or(""));
}

std::optional<WindowState> Session::window() {
  const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(window_list()));
  if (compositor_ == Compositor::Sway) {
    std::optional<WindowState> found;
    // Sway's tree is walked through nodes and floating_nodes. Native windows match by app_id,
    // XWayland ones by their instance, and a later match overwrites an earlier one.
    std::function<void(const QJsonObject&, bool)> walk = [&](const QJsonObject& node, bool) {
      const QString app_id = node["app_id"].toString();
      const QString instance = node["window_properties"].toObject()["instance"].toString();
      if (app_id == kAppId || instance == kAppId) {
        WindowState w;
        w.app_id = (app_id.isEmpty() ? instance : app_id).toStdString();
        w.focused = node["focused"].toBool();
        w.visible = node["visible"].toBool();
        found = w;
      }
      for (const char* list : {"nodes", "floating_nodes"}) {
        for (const auto& child : node[list].toArray()) walk(child.toObject(), false);
      }
    };
    walk(doc.object(), false);
    return found;
  }
  // GNOME's list is a JSON array inside the gvariant string. X windows match by instance and
  // others by wm_class, and the first match is returned.
  for (const auto& entry : doc.array()) {
    const auto o = entry.toObject();
    const bool x11 = o["x11"].toBool();
    const QString id = x11 ? o["instance"].toString() : o["wm_class"].toString();
    if (id != kAppId) continue;
    WindowState w;
    w.app_id = id.toStdString();
    w.app = o["app"].toString().toStdString();
    w.focused = o["focused"].toBool();
    w.minimized = o["minimized"].toBool();
    // A window counts as visible only when it is on top and not minimized.
    w.visible = !w.minimized && o["top"].toBool();
    return w;
  }
  return std::nullopt;
}

bool Session::wait_window(const std::function<bool(const std::optional<WindowState>&)>& want,
                          std::chrono::milliseconds limit) {
  return wait_for([&] { return want(window()); }, limit);
}

bool Session::close_window() {
  if (compositor_ == Compositor::Gnome) {
    return shell_call("Close", {kAppId}).value_or("").find("true") != std::string::npos;
  }
  // Tries app_id (native) first, then instance (XWayland). When swaymsg fails, run yields nothing
  // and the next criterion is tried.
  for (const char* criterion : {"app_id", "instance"}) {
    if (sway_msg({QString("[%1=\"^app\\.kestrow\\.Kestrow$\"]").arg(criterion), "kill"})) {
      return true;
    }
  }
  return false;
}

bool Session::minimize_window() {
  // Only GNOME's test extension offers this; on sway the result is false.
  if (compositor_ != Compositor::Gnome) return false;
  return shell_call("Minimize", {kAppId}).value_or("").find("true") != std::string::npos;
}

bool Session::focus_app(const std::string& app_id) {
  const QString id = QString::fromStdString(app_id);
  if (compositor_ == Compositor::Gnome) {
    return shell_call("Focus", {id}).value_or("").find("true") != std::string::npos;
  }
  // On sway, success means only that swaymsg succeeded.
  return sway_msg({QString("[app_id=\"^%1$\"]").arg(id), "focus"}).has_value();
}

bool Session::launch_from_menu() {
  if (compositor_ != Compositor::Gnome) return false;
  return shell_call("Launch", {QString(kAppId) + ".desktop"}).value_or("").find("true") !=
         std::string::npos;
}

void Session::stop() {
  // A second call, or one after a failed mkdtemp, does nothing.
  if (root_.empty()) return;
  // Destroying the service handles ends each service and its descendants first. The session marker
  // then catches any process still left before the tree is removed.
  services_.clear();
  end_marked(marker_);
  std::error_code ec;
  fs::remove_all(root_, ec);
  root_.clear();
}

}  // namespace kestrow::testing
