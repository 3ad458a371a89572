// How the one main window is shown and toggled, written once over the few operations both
// shells' windows offer.
#pragma once

#include <optional>

namespace kestrow::desktop {

// A shell's main window. A query that cannot be answered gives nothing, which counts as false;
// an operation that fails is skipped by the window itself, and the next one is still asked.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual std::optional<bool> is_minimized() = 0;
  virtual std::optional<bool> is_visible() = 0;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
};

// Open, a later launch, the end of a start without --minimized: out of the minimized state,
// visible, focused.
void show_window(WindowControl& window);
// The tray's left click: a minimized window is restored, a visible one hidden, a hidden one
// shown. Both questions are asked, in this order, before anything is decided.
void toggle_window(WindowControl& window);

}  // namespace kestrow::desktop
