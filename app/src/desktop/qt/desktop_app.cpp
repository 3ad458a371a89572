#include "desktop_app.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QLoggingCategory>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app_id.h"
#include "autostart.h"
#include "console.h"
#include "launch_messages.h"
#include "page/page_model.h"
#include "page_loader.h"
#include "single_instance.h"
#include "startup.h"
#include "vault/home.h"

namespace kestrow::desktop {
namespace {

// While the shell is being built, a fatal toolkit error (no display, for one) ends the
// process with the program's own failure report instead of an abort.
void fatal_while_building(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtFatalMsg) fail_to_run(message.toStdString());
  print_line(stderr, message.toLocal8Bit().toStdString());
}

void quiet_standard_error() {
  // The toolkit's and the web engine's warnings and reports (graphics back ends, engine
  // parameters) are not errors a person can act on, and a session log would gather them on
  // every sign-in. Critical and fatal messages still go out; QT_LOGGING_RULES brings the rest
  // back for a developer.
  QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
}

// What the web engine needs of the application before it exists, so that the engine can be
// loaded later, on the window's first show.
void prepare_web_engine() {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // One small static page needs no OpenGL: no GL integration, so no GL driver is loaded.
  if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
    qputenv("QT_XCB_GL_INTEGRATION", "none");
  }
  // One small page from our own origin: no GPU process, one renderer, and the engine's own
  // log only for what is fatal.
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  const QByteArray ours = "--disable-gpu --renderer-process-limit=1 --log-level=3";
  flags = flags.isEmpty() ? ours : flags + ' ' + ours;
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
  // Without this the engine keeps the page out of the accessibility tree on Linux, and no desktop
  // sets it: a screen reader would find an empty window. It costs nothing until an assistive
  // technology turns the toolkit's accessibility on.
  if (!qEnvironmentVariableIsSet("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY")) {
    qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
  }
}

// Each image is decoded as it is added: made at the window's first show (MainWindow).
QIcon window_icon() {
  QIcon icon;
  // The title bar, the task bar and the window switcher each get a size drawn for them.
  for (const int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
    icon.addFile(QStringLiteral(":/kestrow/icons/%1x%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

// What the window shows in place of a page that could not be loaded, in the page's language.
QWidget* page_failure_notice(QWidget* window, const std::string& error) {
  const Utf8PageTexts& texts = page_texts(page_language(QLocale().bcp47Name().toStdString()));
  auto* notice = new QLabel(window);
  notice->setText(QString::fromUtf8(texts.errorPrefix) + QString::fromStdString(error) +
                  QStringLiteral("\n\n") + QString::fromUtf8(texts.closeHint));
  notice->setTextFormat(Qt::PlainText);
  notice->setWordWrap(true);
  notice->setAlignment(Qt::AlignCenter);
  notice->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  notice->setContentsMargins(24, 24, 24, 24);
  return notice;
}

// How often the page's view of the tray is brought up to date.
constexpr std::chrono::milliseconds kPageStateRecheck{2000};

}  // namespace

DesktopApp::DesktopApp(bool minimized, const std::filesystem::path& program)
    : minimized_(minimized), autostart_(make_autostart(program)) {
  commands_.autostart = autostart_.get();
  commands_.exit_app = [this] { quit(); };
  call_ = [this](const QString& name, const QString& args) {
    return QString::fromStdString(command_reply(commands_, name.toStdString(), args.toStdString()));
  };
  window_ = new MainWindow(window_icon, [this](QWidget* window) { return make_page(window); });
  window_->set_tray_check([this] { return tray_available(); });
  window_->set_minimize_ignored([this] {
    if (noted_hiding_ || !state_) return;
    noted_hiding_ = true;
    append_log(state_->runtime.home,
               "tray unavailable: the window hides and a new launch shows it");
    update_page_state();
  });
}

DesktopApp::~DesktopApp() {
  // The tray icon leaves the tray; the window takes its page along.
  delete tray_;
  delete window_;
}

QWidget* DesktopApp::make_page(QWidget* window) {
  // The desktop's look is watched from the page's making on: asking the settings portal at
  // start would start the portal (and the font machinery) for a window that may never open,
  // and on GNOME under X11 that start can hand the focus to a window being minimized.
  look_ = new DesktopLook(this);
  connect(look_, &DesktopLook::changed, this, &DesktopApp::update_page_state);
  // The page's state first: the window hands it to the page it makes.
  update_page_state();
  const auto create = load_page_library();
  if (create) return (*create)(window, &call_);
  // Hours after start-up, perhaps, and the tray, the local web and the runtime still work: the
  // window says what went wrong instead of the program ending.
  if (state_) append_log(state_->runtime.home, "window page unavailable: " + create.error());
  return page_failure_notice(window, create.error());
}

void DesktopApp::start() {
  auto state = start_desktop(*autostart_, minimized_);
  if (!state) fail_to_run(state.error());
  state_ = std::move(*state);
  commands_.state = state_.get();

  tray_ = create_tray(
      window_, [this] { quit(); }, this);
  // A tray host may come or go at any time (and an XEmbed tray says nothing when it does).
  auto* recheck = new QTimer(this);
  connect(recheck, &QTimer::timeout, this, &DesktopApp::update_page_state);
  recheck->start(kPageStateRecheck);
  update_page_state();
  const bool tray = tray_available();
  if (!minimized_) {
    show_main_window(window_);
  } else if (!tray) {
    window_->minimize();  // in the taskbar, the one way back
  }
}

bool DesktopApp::tray_available() {
  if (tray_ != nullptr && tray_->available()) return true;
  if (!noted_no_tray_ && state_) {
    noted_no_tray_ = true;
    append_log(state_->runtime.home, "tray unavailable: the window minimizes instead of hiding");
  }
  return false;
}

void DesktopApp::update_page_state() {
  // Before the window's page exists: reading the desktop's font loads the font machinery, which
  // a start that never opens the window does without.
  if (look_ == nullptr) return;
  // What closing the window does, as the close handler decides it.
  const bool tray = tray_ != nullptr && tray_->available();
  const QString close = tray                          ? QStringLiteral("tray")
                        : window_->ignores_minimize() ? QStringLiteral("hide")
                                                      : QStringLiteral("minimize");
  QJsonObject state{{QStringLiteral("scheme"), look_->scheme()},
                    {QStringLiteral("textScale"), look_->text_scale()},
                    {QStringLiteral("close"), close}};
  const QString text = QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact));
  if (text == page_state_) return;
  page_state_ = text;
  window_->set_page_state(text);
}

void DesktopApp::quit() {
  window_->set_quitting();
  QCoreApplication::exit(0);
}

int run_desktop(const std::vector<std::string>& arguments, bool minimized, int instance_socket) {
  prepare_web_engine();
  quiet_standard_error();
  const QtMessageHandler previous = qInstallMessageHandler(fatal_while_building);

  // The toolkit sees the program name only: the command line is Kestrow's, not Qt's. The
  // instance name makes the X11 window class the desktop entry's id, as the Wayland app id is.
  std::string name = arguments.empty() ? std::string("kestrow") : arguments.front();
  std::string name_option = "-name";
  std::string app_id = kAppId;
  int argc = 3;
  char* argv[] = {name.data(), name_option.data(), app_id.data(), nullptr};
  QApplication app(argc, argv);
  // The desktop matches the window to its entry, icon and name by this.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kAppId));
  QApplication::setApplicationName(QStringLiteral("Kestrow"));
  QApplication::setApplicationVersion(
      QString::fromLatin1(kProgramVersion.data(), static_cast<int>(kProgramVersion.size())));
  QApplication::setQuitOnLastWindowClosed(false);

  auto guard = SingleInstance::serve(instance_socket);
  if (!guard) fail_to_run(guard.error());

  DesktopApp desktop(minimized, QCoreApplication::applicationFilePath().toStdString());
  QObject::connect(guard->get(), &SingleInstance::relaunched, &desktop, &DesktopApp::show_window);
  QTimer::singleShot(0, &desktop, &DesktopApp::start);

  qInstallMessageHandler(previous);
  const int status = QApplication::exec();
  // Nothing is taken apart: the runtime's threads are detached, and tearing down the web engine
  // would keep a quitting program around for seconds.
  (void)std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace kestrow::desktop

extern "C" __attribute__((visibility("default"))) int kestrow_desktop_run(int argc,
                                                                          const char* const* argv,
                                                                          int minimized,
                                                                          int instance_socket) {
  std::vector<std::string> arguments(argv, argv + argc);
  return kestrow::desktop::run_desktop(arguments, minimized != 0, instance_socket);
}
