// The main window's content on Windows: the status page's elements drawn with native controls,
// rendered from the page model over the typed commands.
#pragma once

#include <windows.h>

#include <memory>
#include <span>

#include "commands.h"
#include "page/page_element.h"
#include "status_elements.h"

namespace kestrow::desktop {

class StatusWindow {
 public:
  // Creates the controls as children of `window` and starts the 2 s refresh for the life of the
  // process. Called once, after the desktop state is registered and before the window is first
  // shown; `commands` outlives the view.
  static std::unique_ptr<StatusWindow> create(HWND window, CommandContext& commands);
  ~StatusWindow();
  StatusWindow(const StatusWindow&) = delete;
  StatusWindow& operator=(const StatusWindow&) = delete;

  // Offered every message of the window first (layout, timer, control notifications, colours,
  // DPI changes); true when the view handled it, with the window procedure's result in `result`.
  bool handle(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);

  // An assistive technology asked the window or one of its controls for its accessible object
  // (WM_GETOBJECT): the controls' annotations (live regions, spoken names) are made now, with
  // COM on this thread, before the answer, instead of at every start of the program.
  void accessibility_asked();

  // The view's controls, in the window's order.
  std::span<const HWND> controls() const;

 private:
  struct Impl;
  explicit StatusWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrow::desktop
