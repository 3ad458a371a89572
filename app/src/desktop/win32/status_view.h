// The main window's content on Windows: the status page's sections, texts and rules drawn with
// native controls, over the same commands the page calls.
#pragma once

#include <windows.h>

#include <memory>

#include "commands.h"

namespace kestrow::desktop {

class StatusView {
 public:
  // Creates the controls as children of `window` and starts the 2 s refresh for the life of the
  // process. Called once, after the desktop state is registered and before the window is first
  // shown; `commands` outlives the view.
  static std::unique_ptr<StatusView> create(HWND window, CommandContext& commands);
  ~StatusView();
  StatusView(const StatusView&) = delete;
  StatusView& operator=(const StatusView&) = delete;

  // Offered every message of the window first (layout, timer, control notifications, colours,
  // DPI changes); true when the view handled it, with the window procedure's result in `result`.
  bool handle(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);

 private:
  struct Impl;
  explicit StatusView(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrow::desktop
