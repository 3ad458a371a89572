/*
 * Builds and runs the windowed shell. run_windowed sets up the web engine and page scheme and
 * creates the application with only the program name. It claims a single instance, so a second
 * launch returns 0, then builds DesktopApp and queues start() for the first loop turn. The
 * constructor wires the command context, bridge, profile, page and hidden window. start()
 * assembles the runtime, logs, initialises autostart, starts the local web server and creates the
 * tray. It also publishes DesktopState to the commands, whose state pointer is null until then.
 */
#include "desktop_app.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "autostart.h"
#include "console.h"
#include "page_scheme.h"
#include "runtime/assembly.h"
#include "single_instance.h"
#include "tray.h"
#include "vault/home.h"
#include "web/server.h"
#include "web_page.h"

namespace kestrow::desktop {
namespace {

[[noreturn]] void fatal(const std::string& error) {
  kestrow::fatal("error while running Kestrow: " + error);
}

// While the shell is being built, a fatal toolkit error (no display, for one) ends the
// process with the program's own failure report instead of an abort.
void fatal_while_building(QtMsgType type, const QMessageLogContext&, const QString& message) {
  // A fatal message goes to the program's own failure report, which does not return; every other
  // message is printed to stderr.
  if (type == QtFatalMsg) fatal(message.toStdString());
  print_line(stderr, message.toLocal8Bit().toStdString());
}

QIcon window_icon() {
  QIcon icon;
  // One file per size lets the toolkit pick the closest resolution for each use.
  for (const char* size : {"32x32", "128x128", "256x256", "512x512"}) {
    icon.addFile(QStringLiteral(":/kestrow/icons/%1.png").arg(QLatin1String(size)));
  }
  return icon;
}

}  // namespace

DesktopApp::DesktopApp(bool minimized, const std::filesystem::path& program)
    : minimized_(minimized), autostart_(make_autostart(program)) {
  commands_.autostart = autostart_.get();
  // Commands reach quit() through this callback, so an exit asked for by the page takes the same
  // path as the tray's Quit.
  commands_.exit_app = [this] { quit(); };
  bridge_ = new Bridge(commands_, this);
  profile_ = make_profile(this);
  auto* page = new AppPage(profile_, bridge_, profile_);
  window_ = new MainWindow(page, window_icon());
}

DesktopApp::~DesktopApp() {
  // The page goes before its profile, and the tray icon leaves the tray.
  delete tray_;
  // The page pointer is read while the window still exists, so the page can be deleted after the
  // window and before its profile.
  QWebEnginePage* page = window_->page();
  delete window_;
  delete page;
  delete profile_;
}

void DesktopApp::start() {
  RuntimeHandle runtime = assemble_runtime(kProgramVersion);
  append_log(runtime.home,
             std::string("start mode=gui minimized=") + (minimized_ ? "true" : "false"));

  ShellSettings settings = load_shell_settings(runtime.home);
  const auto init = autostart_init(*autostart_, settings, runtime.home);
  append_log(runtime.home,
             init ? "autostart init " + init->text() : "autostart init failed: " + init.error());

  try {
    // Detached and never joined, the thread gets its own copies of home, web state and port before
    // runtime is moved into state_ below.
    std::thread(run_local_web, runtime.home, runtime.web_state, runtime.port).detach();
  } catch (const std::system_error& e) {
    fatal(std::string("cannot start the local web server thread: ") + e.what());
  }

  // An aggregate holding a lock is built in place; make_unique cannot brace-initialise it.
  // NOLINTNEXTLINE(modernize-make-unique)
  state_.reset(new DesktopState{std::move(runtime), Locked<ShellSettings>(settings)});
  // A page call that arrives before this line finds the state pointer null.
  commands_.state = state_.get();

  tray_ = create_tray(
      window_, [this] { quit(); }, this);
  // When minimized is set, the window stays hidden until it is shown from the tray or by a
  // relaunch.
  if (!minimized_) show_main_window(window_);
}

void DesktopApp::quit() {
  // Set before exiting so that a later close is accepted instead of being turned into hide or
  // minimize.
  window_->set_quitting();
  QCoreApplication::exit(0);
}

int run_windowed(const std::vector<std::string>& arguments, bool minimized) {
  configure_web_engine();
  register_page_scheme();
  // The fatal-error handler covers only the building of the application and shell; the previous
  // handler is restored before the loop runs.
  const QtMessageHandler previous = qInstallMessageHandler(fatal_while_building);

  // The toolkit sees the program name only: the command line is Kestrow's, not Qt's.
  std::string name = arguments.empty() ? std::string("kestrow") : arguments.front();
  // QApplication keeps references to argc and argv, and both live in this frame until exec()
  // returns.
  int argc = 1;
  char* argv[] = {name.data(), nullptr};
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kestrow"));
  QApplication::setApplicationVersion(
      QString::fromLatin1(kProgramVersion.data(), static_cast<int>(kProgramVersion.size())));
  // Closing or hiding the last window does not end the loop; the program ends through quit().
  QApplication::setQuitOnLastWindowClosed(false);

  QStringList handed;
  for (const auto& a : arguments)
    handed << QString::fromLocal8Bit(a.data(), static_cast<qsizetype>(a.size()));
  // The arguments and working directory are handed to a running instance. The result is an error,
  // an empty guard when another instance is already running, or the guard that this instance
  // keeps.
  auto guard = SingleInstance::claim(handed, QDir::currentPath());
  if (!guard) fatal(guard.error());
  if (!*guard) return 0;  // the running instance shows its window

  DesktopApp desktop(minimized, QCoreApplication::applicationFilePath().toStdString());
  QObject::connect(guard->get(), &SingleInstance::relaunched, &desktop, &DesktopApp::show_window);
  QTimer::singleShot(0, &desktop, &DesktopApp::start);

  qInstallMessageHandler(previous);
  return QApplication::exec();
}

}  // namespace kestrow::desktop

// A C entry point looked up by name at run time; any non-zero minimized means true.
extern "C" __attribute__((visibility("default"))) int kestrow_desktop_run(int argc,
                                                                          const char* const* argv,
                                                                          int minimized) {
  std::vector<std::string> arguments(argv, argv + argc);
  return kestrow::desktop::run_windowed(arguments, minimized != 0);
}
