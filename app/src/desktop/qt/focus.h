// Asking the desktop to give a window the focus. Desktops refuse the focus to a program that
// merely asks (focus-stealing prevention); a launcher's token proves that the user asked.
#pragma once

#include <string>

#include <QWidget>

namespace kestrow::desktop {

// Whether the window system is Wayland, which keeps a window's minimized state to itself and
// lets a program take the focus only with a launcher's token.
bool on_wayland();

// Raises the window and asks for the focus, with the launcher's token when there is one:
// xdg-activation on Wayland, the launch's time on X11.
void request_focus(QWidget* window, const std::string& token);

}  // namespace kestrow::desktop
