#include "focus.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "launch_token.h"

namespace kestrow::desktop {
namespace {

constexpr std::chrono::milliseconds kMapWait{300};

// Qt's own activation request on X11 carries the time of the last event it saw, which can be
// older than the launch the user just made, and the window manager then only marks the window
// for attention. The launch's own time asks with the user's authority.
void activate_at(QWidget* window, std::uint32_t time) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return;
  xcb_connection_t* connection = x11->connection();
  constexpr char kName[] = "_NET_ACTIVE_WINDOW";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, std::strlen(kName), kName), nullptr);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (atom == nullptr || screen == nullptr) {
    std::free(atom);
    return;
  }
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(window->winId());
  event.type = atom->atom;
  event.data.data32[0] = 1;  // from an application
  event.data.data32[1] = time;
  std::free(atom);
  xcb_send_event(connection, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection);
}

}  // namespace

bool on_wayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

void request_focus(QWidget* window, const std::string& token) {
  window->raise();
  if (on_wayland() && !token.empty()) {
    // Qt's Wayland plugin hands this variable to the compositor on the next activation request
    // and clears it; it is cleared here too, so that it never reaches a child process.
    qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
    window->activateWindow();
    qunsetenv("XDG_ACTIVATION_TOKEN");
    return;
  }
  window->activateWindow();
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    const auto time = startup_time(token);
    if (!time) return;
    // A window that is only now being mapped is activated once the window manager has it.
    if (window->windowHandle() != nullptr && window->windowHandle()->isExposed()) {
      activate_at(window, *time);
    } else {
      QTimer::singleShot(kMapWait, window, [window, time] { activate_at(window, *time); });
    }
  }
}

}  // namespace kestrow::desktop
