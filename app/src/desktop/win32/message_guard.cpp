#include "message_guard.h"

#include <commctrl.h>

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

void MessageGuard::watch_controls(std::span<const HWND> controls,
                                  std::function<void()> object_asked) {
  object_asked_ = std::move(object_asked);
  for (const HWND c : controls) {
    ::SetWindowSubclass(c, &MessageGuard::control_procedure, 0, reinterpret_cast<DWORD_PTR>(this));
  }
}

// While a control's own procedure runs, a notification it sends is its own.
LRESULT CALLBACK MessageGuard::control_procedure(HWND control, UINT message, WPARAM wparam,
                                                 LPARAM lparam, UINT_PTR /*id*/, DWORD_PTR data) {
  auto* self = reinterpret_cast<MessageGuard*>(data);
  if (message == WM_GETOBJECT && self->object_asked_) self->object_asked_();
  const HWND outer = std::exchange(self->notifying_, control);
  const LRESULT result = ::DefSubclassProc(control, message, wparam, lparam);
  self->notifying_ = outer;
  return result;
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
