// Kept apart: Xlib's macros (None, Bool, ...) clash with Qt's headers.
#include <X11/Xlib.h>

#include <cstdlib>

namespace kestrow::testing {

// Sends the WM_PROTOCOLS/WM_DELETE_WINDOW client message a window manager's close button sends;
// returns silently when DISPLAY cannot be opened.
void request_close(unsigned long window) {
  Display* display = XOpenDisplay(std::getenv("DISPLAY"));
  if (display == nullptr) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  // Flushed so the event leaves Xlib's buffer before the connection closes.
  XFlush(display);
  XCloseDisplay(display);
}

}  // namespace kestrow::testing
