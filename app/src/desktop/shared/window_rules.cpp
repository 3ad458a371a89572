/*
 * Turns the window's answers about its state into show, hide or restore calls on a WindowControl.
 */
#include "window_rules.h"

namespace kestrow::desktop {

void show_window(WindowControl& window) {
  window.unminimize();
  window.show();
  window.focus();
}

void toggle_window(WindowControl& window) {
  // A window that cannot answer counts as neither minimized nor visible, so it is shown.
  const bool minimized = window.is_minimized().value_or(false);
  const bool visible = window.is_visible().value_or(false);
  if (minimized) {
    show_window(window);
  } else if (visible) {
    window.hide();
  } else {
    window.show();
    window.focus();
  }
}

}  // namespace kestrow::desktop
