/*
 * Keeps the window handle and command context of the Windows status view behind an Impl pointer.
 * Its handle() reports every message as unhandled, so each one falls through to the caller's own
 * processing.
 */
#include "status_view_win.h"

namespace kestrow::desktop {

struct StatusView::Impl {
  HWND window = nullptr;
  CommandContext* commands = nullptr;
};

std::unique_ptr<StatusView> StatusView::create(HWND window, CommandContext& commands) {
  auto impl = std::make_unique<Impl>();
  impl->window = window;
  impl->commands = &commands;
  return std::unique_ptr<StatusView>(new StatusView(std::move(impl)));
}

StatusView::StatusView(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StatusView::~StatusView() = default;

bool StatusView::handle(UINT /*message*/, WPARAM /*wparam*/, LPARAM /*lparam*/,
                        LRESULT* /*result*/) {
  return false;
}

}  // namespace kestrow::desktop
