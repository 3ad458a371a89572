// Times the first open of the window of a program started with --minimized: from a second
// launch, and from a left click on the tray icon, until the page shows the status. Three cold
// starts each under Xvfb with trayer; prints the median. Used by bench/desktop_memory.sh.
// With --screen-reader, on a session bus with the accessibility bus up and the flag a screen
// reader sets when it starts. With --scheme dark (or light), on a session bus whose settings
// portal states that preference, as a GNOME session set to dark (or light) does.
//   desktop_first_open [--screen-reader] [--scheme dark|light] [path/to/kestrow]
#include <stdlib.h>

#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "program_harness.h"

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Opener { SecondLaunch, TrayClick };

// Milliseconds until the status shows, or -1.
qint64 first_open(const fs::path& binary, Opener opener) {
  std::string tmpl = (fs::temp_directory_path() / "kestrow-first-open-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return -1;
  const fs::path root = tmpl;
  fs::create_directories(root / "home");
  qint64 ms = -1;
  {
    Launch launch{.root = root, .minimized = true, .binary = binary};
    Program program(launch);
    std::optional<XWindow> icon;
    if (wait_log_line(root / "home", "start mode=gui minimized=true", 60s)) {
      for (int i = 0; i < 100 && !icon; ++i, pump_events(100ms)) icon = tray_icon();
    }
    if (icon) {
      pump_events(5s);  // start-up has settled
      QElapsedTimer timer;
      timer.start();
      std::unique_ptr<Program> second;
      if (opener == Opener::SecondLaunch) {
        second = std::make_unique<Program>(launch);
      } else {
        xdotool({"mousemove", QString::number(icon->x + icon->width / 2),
                 QString::number(icon->y + icon->height / 2), "click", "1"});
      }
      Page page;
      if (page.connect(program.debug_port(), 30s) &&
          page.wait_true("document.getElementById('version').textContent !== ''", 30s) &&
          wait_main_window_viewable(true, 30s)) {
        ms = timer.elapsed();
      }
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return ms;
}

// The accessibility bus launcher on the screen's session bus, with the screen reader flag set;
// nothing when either fails.
std::unique_ptr<QProcess> start_screen_reader_bus(const Screen& screen) {
  auto launcher = std::make_unique<QProcess>();
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", QString::fromStdString(screen.display()));
  env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(screen.bus()));
  launcher->setProcessEnvironment(env);
  launcher->start("setsid", {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
  if (!launcher->waitForStarted(5000)) return nullptr;
  const QStringList bus = {"call",          "--dest",        "org.a11y.Bus",
                           "--object-path", "/org/a11y/bus", "--method"};
  const bool up = wait_for(
      [&] { return gdbus(screen, bus + QStringList{"org.a11y.Bus.GetAddress"}).has_value(); }, 10s);
  if (!up ||
      !gdbus(screen, bus + QStringList{"org.freedesktop.DBus.Properties.Set", "org.a11y.Status",
                                       "ScreenReaderEnabled", "<true>"})) {
    return nullptr;
  }
  return launcher;
}

}  // namespace
}  // namespace kestrow::testing

int main(int argc, char** argv) {
  using namespace kestrow::testing;
  QCoreApplication app(argc, argv);
  QStringList args = QCoreApplication::arguments().mid(1);
  const bool screen_reader = args.removeAll("--screen-reader") > 0;
  QString scheme;
  if (const auto at = args.indexOf("--scheme"); at >= 0 && at + 1 < args.size()) {
    scheme = args[at + 1];
    args.remove(at, 2);
  }
  const std::filesystem::path binary =
      std::filesystem::absolute(args.isEmpty() ? KESTROW_BIN : args.front().toStdString());
  if (!Screen::get().ok()) {
    std::fprintf(stderr, "no Xvfb display with a tray\n");
    return 1;
  }
  std::unique_ptr<DesktopSettings> settings;
  std::filesystem::path settings_dir;
  if (!scheme.isEmpty()) {
    const std::string want = scheme == "dark" ? "(<<uint32 1>>,)\n" : "(<<uint32 2>>,)\n";
    std::string dir = (std::filesystem::temp_directory_path() / "kestrow-scheme-XXXXXX").string();
    if (Screen::get().start_bus().empty() || ::mkdtemp(dir.data()) == nullptr) {
      std::fprintf(stderr, "no session bus\n");
      return 1;
    }
    settings_dir = dir;
    settings = std::make_unique<DesktopSettings>(Screen::get(), settings_dir);
    if (!settings->ok() ||
        !settings->set_color_scheme(scheme == "dark" ? "prefer-dark" : "prefer-light") ||
        !wait_for([&] { return settings->portal_color_scheme() == want; }, 30s)) {
      std::fprintf(stderr, "no settings portal stating %s\n", qPrintable(scheme));
      return 1;
    }
    std::printf("with the settings portal preferring %s\n", qPrintable(scheme));
  }
  std::unique_ptr<QProcess> launcher;
  if (screen_reader) {
    if (Screen::get().start_bus().empty() || !(launcher = start_screen_reader_bus(Screen::get()))) {
      std::fprintf(stderr, "no accessibility bus\n");
      return 1;
    }
    std::printf("with a screen reader on the accessibility bus\n");
  }
  for (const auto& [opener, name] : {std::pair{Opener::SecondLaunch, "second launch"},
                                     std::pair{Opener::TrayClick, "tray click"}}) {
    std::vector<qint64> runs;
    for (int i = 0; i < 3; ++i) runs.push_back(first_open(binary, opener));
    std::sort(runs.begin(), runs.end());
    std::printf("first open from a %s: %lld ms median (%lld, %lld, %lld)\n", name,
                static_cast<long long>(runs[1]), static_cast<long long>(runs[0]),
                static_cast<long long>(runs[1]), static_cast<long long>(runs[2]));
  }
  if (launcher) {
    ::kill(-static_cast<pid_t>(launcher->processId()), SIGTERM);
    launcher->waitForFinished(5000);
  }
  Screen::get().stop();
  if (!settings_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(settings_dir, ec);
  }
  return 0;
}
