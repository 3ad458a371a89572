#include "message_guard.h"

#include <utility>

namespace kestrow::desktop {
namespace {

LRESULT CALLBACK drop_posted_dpi_change(int code, WPARAM removed, LPARAM lparam) {
  if (code == HC_ACTION && removed == PM_REMOVE) {
    auto* message = reinterpret_cast<MSG*>(lparam);
    if (message->message == WM_DPICHANGED) message->message = WM_NULL;
  }
  return ::CallNextHookEx(nullptr, code, removed, lparam);
}

}  // namespace

void MessageGuard::drop_posted_dpi_changes() {
  ::SetWindowsHookExW(WH_GETMESSAGE, drop_posted_dpi_change, nullptr, ::GetCurrentThreadId());
}

bool MessageGuard::own_creation(HWND window) {
  return !::InSendMessage() && ::GetWindowLongPtrW(window, GWLP_USERDATA) == 0;
}

// The controls' procedures are swapped rather than subclassed through the common controls: that
// keeps a property on each control, read back on every message it gets, and under Wine each of
// those is a round trip to the window server. The parent's slot is written once.
void MessageGuard::watch_controls(HWND window, std::span<const HWND> controls,
                                  std::function<void()> object_asked) {
  object_asked_ = std::move(object_asked);
  ::SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(this));
  procedures_.reserve(procedures_.size() + controls.size());
  for (const HWND c : controls) {
    const auto own = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
        c, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MessageGuard::control_procedure)));
    if (own != nullptr) procedures_.emplace_back(c, own);
  }
}

// While a control's own procedure runs, a notification it sends is its own.
LRESULT CALLBACK MessageGuard::control_procedure(HWND control, UINT message, WPARAM wparam,
                                                 LPARAM lparam) {
  auto* self = reinterpret_cast<MessageGuard*>(::GetWindowLongPtrW(::GetParent(control), 0));
  const WNDPROC own = self != nullptr ? self->own_procedure(control) : nullptr;
  if (own == nullptr) return ::DefWindowProcW(control, message, wparam, lparam);
  if (message == WM_GETOBJECT && self->object_asked_) self->object_asked_();
  const HWND outer = std::exchange(self->notifying_, control);
  const LRESULT result = ::CallWindowProcW(own, control, message, wparam, lparam);
  self->notifying_ = outer;
  return result;
}

WNDPROC MessageGuard::own_procedure(HWND control) const {
  for (const auto& [c, own] : procedures_) {
    if (c == control) return own;
  }
  return nullptr;
}

bool MessageGuard::from_own_control(HWND window, WPARAM wparam, LPARAM lparam) {
  const HWND control = reinterpret_cast<HWND>(lparam);
  if (control == nullptr || ::GetParent(control) != window ||
      ::GetDlgCtrlID(control) != LOWORD(wparam)) {
    return false;
  }
  if (control != notifying_ && !(dialog_keys_ && control == ::GetFocus())) return false;
  notifying_ = nullptr;  // one notification each
  return true;
}

}  // namespace kestrow::desktop
