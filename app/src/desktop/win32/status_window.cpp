#include "status_window.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/utf16_win.h"
#include "status_view.h"
#include "user_language.h"

namespace kestrow::desktop {
namespace {

constexpr UINT_PTR kRefreshTimer = 0x4B56;

bool drawn_by_window(Kind kind) {
  return kind == Kind::kMark || kind == Kind::kBadge || kind == Kind::kError;
}

// Wrapped like the measure in `text_height`: a long word (a path in an error) breaks too.
constexpr DWORD kWrapped = SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL;
constexpr DWORD kPush = BS_PUSHBUTTON | BS_NOTIFY | WS_TABSTOP;

// The code's class: an edit control under a name of its own, so that accessibility tools name it
// by its own text (the spoken code) rather than by the hint above it, as they name an edit.
constexpr wchar_t kCodeClass[] = L"KestrowCode";

void register_code_class(HINSTANCE instance) {
  WNDCLASSEXW edit{};
  edit.cbSize = sizeof edit;
  if (!::GetClassInfoExW(nullptr, L"EDIT", &edit)) return;
  edit.hInstance = instance;
  edit.lpszClassName = kCodeClass;
  (void)::RegisterClassExW(&edit);  // already registered by an earlier window: the same class
}

// The control's class and style; a button starts a tab group unless it follows another.
std::pair<const wchar_t*, DWORD> control_class(const Row& row, const Row* before) {
  const DWORD group = before && before->kind == Kind::kButton ? 0 : WS_GROUP;
  if (row.kind == Kind::kButton) return {L"BUTTON", kPush | group};
  if (row.kind == Kind::kSwitch) {
    return {L"BUTTON",
            BS_CHECKBOX | BS_LEFTTEXT | BS_MULTILINE | BS_NOTIFY | WS_TABSTOP | WS_GROUP};
  }
  // The code is read-only text the user can select and copy: with the mouse, Ctrl+C or its
  // context menu.
  if (row.kind == Kind::kCode) {
    return {kCodeClass, ES_READONLY | ES_AUTOHSCROLL | ES_LEFT | WS_TABSTOP | WS_GROUP};
  }
  return {L"STATIC", drawn_by_window(row.kind) ? SS_OWNERDRAW : kWrapped};
}

// Seconds since 1970 as the user's short date and time, in the user's time zone.
std::wstring local_date_time(std::int64_t seconds) {
  constexpr std::int64_t kEpochTo1601 = 11644473600;
  constexpr std::int64_t kLatest = 30000LL * 365 * 86400;  // far inside what FILETIME holds
  if (!(seconds > 0 && seconds < kLatest)) return {};
  ULARGE_INTEGER ticks{};
  ticks.QuadPart = static_cast<ULONGLONG>(seconds + kEpochTo1601) * 10'000'000ULL;
  const FILETIME file{ticks.LowPart, ticks.HighPart};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  if (!::FileTimeToSystemTime(&file, &utc) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    return {};
  }
  std::array<wchar_t, 128> date{};
  std::array<wchar_t, 128> time{};
  if (::GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &local, nullptr, date.data(),
                        static_cast<int>(date.size()), nullptr) == 0 ||
      ::GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &local, nullptr, time.data(),
                        static_cast<int>(time.size())) == 0) {
    return {};
  }
  return std::wstring(date.data()) + L" " + time.data();
}

std::string local_time(std::int64_t seconds) {
  return to_utf8(local_date_time(seconds)).value_or("");
}

}  // namespace

std::wstring window_text(HWND control) {
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

bool shown_flag(HWND control) { return (::GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0; }

void StatusWindow::Impl::draft_controls() {
  for (const Row& row : kRows) {
    if (row.label) draft(row.id).text = to_utf16(texts->*row.label);
  }
  draft(kTitle).text = L"Kestrow";
}

// Each control made as its draft says, with its font.
void StatusWindow::Impl::create_controls() {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  register_code_class(instance);
  const Row* before = nullptr;
  for (const Row& row : kRows) {
    const Draft& d = draft(row.id);
    const auto [cls, style] = control_class(row, before);
    const DWORD state = (d.shown ? WS_VISIBLE : 0) | (d.enabled ? 0 : WS_DISABLED);
    const Box& b = d.box;
    const HWND control =
        ::CreateWindowExW(0, cls, d.text.c_str(), WS_CHILD | state | style, b.left, b.top - scroll,
                          b.right - b.left, b.bottom - b.top, window,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)), instance, nullptr);
    controls[index_of(row.id)] = control;
    before = &row;
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font(row.font)), FALSE);
    if (row.kind == Kind::kSwitch && d.on) ::SendMessageW(control, BM_SETCHECK, BST_CHECKED, 0);
  }
  drafts = {};
}

std::wstring StatusWindow::Impl::text_of(size_t i) const {
  return controls[i] ? window_text(controls[i]) : drafts[i].text;
}

bool StatusWindow::Impl::shown_of(size_t i) const {
  return controls[i] ? shown_flag(controls[i]) : drafts[i].shown;
}

// True when the text changed, which may change the layout.
bool StatusWindow::Impl::set_text(Id id, const std::wstring& text) {
  if (text_of(index_of(id)) == text) return false;
  if (!made()) {
    draft(id).text = text;
    return true;
  }
  ::SetWindowTextW(at(id), text.c_str());
  return true;
}

bool StatusWindow::Impl::set_shown(Id id, bool shown) {
  if (shown_of(index_of(id)) == shown) return false;
  if (!made()) {
    draft(id).shown = shown;
    return true;
  }
  const HWND control = at(id);
  ::ShowWindow(control, shown ? SW_SHOWNA : SW_HIDE);
  return true;
}

const Row* StatusWindow::Impl::row_showing(PageElement element) const {
  for (const Row& row : kRows) {
    if (row.element == element) return &row;
  }
  return nullptr;
}

void StatusWindow::Impl::set_text(PageElement element, std::string_view text) {
  if (const Row* row = row_showing(element)) dirty |= set_text(row->id, to_utf16(text));
}

void StatusWindow::Impl::set_spoken(PageElement element, std::string_view name) {
  if (const Row* row = row_showing(element)) set_name(row->id, to_utf16(name));
}

void StatusWindow::Impl::set_shown(PageElement element, bool shown) {
  for (const Row& row : kRows) {
    if (row.element == element || row.within == element) dirty |= set_shown(row.id, shown);
  }
  if (element == PageElement::kPendingBox && !shown && set_text(kPendingCode, L"")) {
    // A hidden control is still read by other programs and screen readers: the old code goes.
    set_name(kPendingCode, L"");
  }
}

void StatusWindow::Impl::set_enabled(PageElement element, bool enabled) {
  const Row* row = row_showing(element);
  if (!row) return;
  if (!made()) {
    draft(row->id).enabled = enabled;
    return;
  }
  ::EnableWindow(at(row->id), enabled ? TRUE : FALSE);
}

void StatusWindow::Impl::set_on(PageElement element, bool on) {
  if (element == PageElement::kChkAutostart) {
    if (!made()) {
      draft(kAutostart).on = on;
    } else {
      ::SendMessageW(at(kAutostart), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    }
  } else if (element == PageElement::kPairBadge && on != badge_on) {
    // The badge is drawn by the view: its colours follow the paired state. Before it is made
    // there is nothing to redraw, and a null window would name every window on the desktop.
    badge_on = on;
    if (made()) ::InvalidateRect(at(kBadge), nullptr, TRUE);
  }
}

void StatusWindow::Impl::focus(PageElement element) {
  const Row* row = row_showing(element);
  if (row && made()) ::SetFocus(at(row->id));
}

std::optional<PageElement> StatusWindow::Impl::focused() const {
  const HWND focus = ::GetFocus();
  if (!focus || ::GetParent(focus) != window) return std::nullopt;
  const Row* row = row_of(::GetDlgCtrlID(focus));
  return row ? row->element : std::nullopt;
}

void StatusWindow::Impl::settle() {
  if (!dirty || !made()) return;  // the first status goes into the drafts, laid out once
  dirty = false;
  layout();
}

void StatusWindow::Impl::command(int id, int code) {
  if (static_cast<Id>(id) == kPendingCode) {
    // Focused, the whole code is selected: Ctrl+C copies it at once.
    if (code == EN_SETFOCUS) {
      ::SendMessageW(at(kPendingCode), EM_SETSEL, 0, -1);
      scroll_into_view(at(kPendingCode));
    }
    return;
  }
  if (code == BN_SETFOCUS) {
    scroll_into_view(::GetDlgItem(window, id));
    return;
  }
  const Row* row = row_of(id);
  if (code == BN_CLICKED && row && row->element) presenter->press(*row->element);
}

// The keyboard focus comes back to the control that had it, or the first one.
bool StatusWindow::Impl::keep_focus(WPARAM activation) {
  if (LOWORD(activation) == WA_INACTIVE) {
    const HWND focus = ::GetFocus();
    if (focus && ::GetParent(focus) == window) saved_focus = focus;
    return false;
  }
  if (HIWORD(activation) != 0) return false;  // minimized
  HWND target = saved_focus;
  if (!target || !::IsWindowEnabled(target) || !shown_flag(target)) {
    target = ::GetNextDlgTabItem(window, nullptr, FALSE);
  }
  if (!target) return false;
  ::SetFocus(target);
  return true;
}

std::unique_ptr<StatusWindow> StatusWindow::create(HWND window, CommandContext& commands) {
  auto impl = std::make_unique<Impl>();
  Impl& v = *impl;
  v.window = window;
  const PageLanguage language = user_language();
  v.texts = &page_texts(language);
  v.dpi = static_cast<int>(::GetDpiForWindow(window));
  if (v.dpi == 0) v.dpi = kBaseDpi;
  v.make_fonts();
  v.draft_controls();
  v.presenter.emplace(v, page_commands(commands), language, local_time);
  v.presenter->start();
  v.layout();
  v.create_controls();
  v.dirty = false;
  // Held in view from the start, over the controls it covers.
  if (shown_flag(v.at(kError))) v.layout();
  ::SetTimer(window, kRefreshTimer, static_cast<UINT>(PagePresenter::kPollInterval.count()),
             nullptr);
  return std::unique_ptr<StatusWindow>(new StatusWindow(std::move(impl)));
}

StatusWindow::StatusWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StatusWindow::~StatusWindow() {
  ::KillTimer(impl_->window, kRefreshTimer);
  impl_->stop_annotations();
  impl_->free_fonts();
  if (impl_->icon) ::DestroyIcon(impl_->icon);
}

void StatusWindow::accessibility_asked() { impl_->start_annotations(); }

std::span<const HWND> StatusWindow::controls() const { return impl_->controls; }

bool StatusWindow::handle(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  Impl& v = *impl_;
  *result = 0;
  switch (message) {
    case WM_GETOBJECT:
      v.start_annotations();
      return false;  // answered by the system's own accessible object
    case WM_TIMER:
      if (wparam != kRefreshTimer) return false;
      v.presenter->refresh();
      return true;
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      if (id == IDOK) return true;  // Enter with no button focused
      if (!row_of(id)) return false;
      v.command(id, HIWORD(wparam));
      return true;
    }
    case DM_GETDEFID: {
      // Enter presses the focused push button, as in a dialog.
      const HWND focus = ::GetFocus();
      const int id = focus ? ::GetDlgCtrlID(focus) : 0;
      const Row* row = row_of(id);
      const bool push = row && row->kind == Kind::kButton && ::GetParent(focus) == v.window;
      *result = push ? MAKELRESULT(id, DC_HASDEFID) : 0;
      return true;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      const HWND control = reinterpret_cast<HWND>(lparam);
      if (::GetParent(control) != v.window) return false;
      *result = v.colour(reinterpret_cast<HDC>(wparam), control);
      return true;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (item->CtlType != ODT_STATIC || !row_of(static_cast<int>(item->CtlID))) {
        return false;
      }
      v.draw(*item);
      *result = TRUE;
      return true;
    }
    case WM_ERASEBKGND:
      v.paint_background(reinterpret_cast<HDC>(wparam));
      *result = 1;
      return true;
    case WM_SIZE:
      v.layout();
      return false;
    case WM_DPICHANGED:
      v.dpi = HIWORD(wparam);
      v.make_fonts();
      v.layout();
      return false;
    case WM_SETTINGCHANGE:
    case WM_SYSCOLORCHANGE:
    case WM_THEMECHANGED:
      v.make_fonts();
      v.layout();
      return false;
    case WM_VSCROLL:
      if (lparam != 0) return false;
      v.scroll_by_bar(LOWORD(wparam));
      return true;
    case WM_MOUSEWHEEL:
      if (!v.scroll_bar) return false;
      v.scroll_to(v.scroll - GET_WHEEL_DELTA_WPARAM(wparam) * v.px(72) / WHEEL_DELTA);
      return true;
    case WM_ACTIVATE:
      return v.keep_focus(wparam);
    default:
      return false;
  }
}

}  // namespace kestrow::desktop
