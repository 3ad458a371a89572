#include "win32/status_window.h"

#include <oleacc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page_model.h"
#include "platform/utf16_win.h"

namespace kestrow::desktop {
namespace {

using enum StatusControl;
using Id = StatusControl;

// Not in every SDK's headers: the live-region property of UI Automation and its two settings.
constexpr GUID kLiveSettingProperty = {
    0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
enum LiveSetting : LONG { kPolite = 1, kAssertive = 2 };

constexpr UINT_PTR kRefreshTimer = 0x4B56;
constexpr UINT kRefreshMs = 2000;
constexpr int kProgramIcon = 1;  // the executable's icon group
constexpr int kFirstId = static_cast<int>(kIcon);
constexpr int kControlCount = static_cast<int>(kAfterLast) - kFirstId;

// The page's geometry in logical pixels, each from the styles.css rule named beside it.
struct Metrics {
  int header_top = 18;        // header { padding: 18px 20px 6px }
  int header_side = 20;       // header { padding: 18px 20px 6px }
  int header_bottom = 6;      // header { padding: 18px 20px 6px }
  int header_gap = 12;        // header { gap: 12px }
  int mark = 44;              // header .mark { width: 44px; height: 44px }
  int badge_padding_y = 4;    // .badge { padding: 4px 10px }
  int badge_padding_x = 10;   // .badge { padding: 4px 10px }
  int main_top = 10;          // main { padding: 10px 16px 20px }
  int main_side = 16;         // main { padding: 10px 16px 20px }
  int main_bottom = 20;       // main { padding: 10px 16px 20px }
  int card_gap = 12;          // main { gap: 12px }
  int card_padding_y = 14;    // .card { padding: 14px 16px }
  int card_padding_x = 16;    // .card { padding: 14px 16px }
  int card_radius = 12;       // .card { border-radius: 12px }
  int row_gap = 10;           // .row { gap: 10px }
  int row_top = 4;            // .row { margin-top: 10px }, less the gap the text above leaves
  int button_padding_x = 16;  // button { padding: 8px 16px }
  int button_padding_y = 7;   // button { padding: 8px 16px }, the control's edge inside it
  int code_leading = 4;       // .code { font-size: 34px }: the line a little over the glyphs
  int switch_box = 20;        // .switch-row input { width: 20px; height: 20px }
  int error_padding_y = 10;   // .error { padding: 10px 12px }
  int error_padding_x = 12;   // .error { padding: 10px 12px }
  int error_radius = 10;      // .error { border-radius: 10px }
  int error_bottom = 12;      // .error { position: sticky; bottom: 12px }
};
constexpr Metrics kCss{};

// The page's type sizes relative to the user's message font, in the page's proportions.
enum class Font { kBase, kState, kTitle, kHeading, kCode };
struct FontSpec {
  int num;
  int den;
  LONG weight;
};
constexpr std::array<FontSpec, 5> kFonts = {{
    {1, 1, FW_NORMAL},    // body, .muted
    {7, 6, FW_NORMAL},    // .state { font-size: 16px }
    {5, 3, FW_BOLD},      // header h1 { font-size: 20px }
    {1, 1, FW_SEMIBOLD},  // .card h2 { font-weight: 600 }
    {17, 6, FW_BOLD},     // .code { font-size: 34px; font-weight: 700 }
}};

enum class Ink { kText, kMuted };

// What an element is: how it is created, laid out and drawn.
enum class Kind {
  kMark,
  kName,
  kVersion,
  kBadge,
  kHeading,
  kText,
  kCode,
  kButton,
  kSwitch,
  kError
};

// The header on the page's background, the sections' cards, and the error box after them.
enum class Card { kHeader, kPairing, kSession, kUpdate, kSettings, kError };

// One element of the page.
struct Row {
  Id id;
  Card card;
  Kind kind;
  const char* Utf8PageTexts::*label;  // a fixed text of the language
  std::string PageModel::*value;      // a text of the page model
  bool PageModel::*enabled;           // an action's enabled rule
  bool while_pending;                 // shown exactly while a code is pending
  Font font;
  Ink ink;
  int gap;  // logical pixels after it
};

using T = Utf8PageTexts;
using P = PageModel;
constexpr Font kB = Font::kBase;
constexpr Font kS = Font::kState;
constexpr Ink kT = Ink::kText;
constexpr Ink kM = Ink::kMuted;

// The page, in reading order.
constexpr std::array<Row, kControlCount> kRows = {{
    {kIcon, Card::kHeader, Kind::kMark, nullptr, nullptr, nullptr, false, kB, kT, 0},
    {kTitle, Card::kHeader, Kind::kName, nullptr, nullptr, nullptr, false, Font::kTitle, kT, 0},
    {kVersion, Card::kHeader, Kind::kVersion, nullptr, &P::version, nullptr, false, kB, kM, 0},
    {kBadge, Card::kHeader, Kind::kBadge, nullptr, &P::badge, nullptr, false, kB, kM, 0},
    {kPairingTitle, Card::kPairing, Kind::kHeading, &T::pairingTitle, nullptr, nullptr, false,
     Font::kHeading, kM, 8},
    {kPairingState, Card::kPairing, Kind::kText, nullptr, &P::pairing_state, nullptr, false, kS, kT,
     6},
    {kPendingHint, Card::kPairing, Kind::kText, &T::pendingHint, nullptr, nullptr, true, kB, kM, 2},
    {kPendingCode, Card::kPairing, Kind::kCode, nullptr, nullptr, nullptr, true, Font::kCode, kT,
     2},
    {kPendingExpiry, Card::kPairing, Kind::kText, nullptr, nullptr, nullptr, true, kB, kM, 6},
    {kBegin, Card::kPairing, Kind::kButton, &T::begin, nullptr, &P::begin_enabled, false, kB, kT,
     0},
    {kUnbind, Card::kPairing, Kind::kButton, &T::unbind, nullptr, &P::unbind_enabled, false, kB, kT,
     0},
    {kSessionTitle, Card::kSession, Kind::kHeading, &T::sessionTitle, nullptr, nullptr, false,
     Font::kHeading, kM, 8},
    {kSessionState, Card::kSession, Kind::kText, nullptr, &P::session_state, nullptr, false, kS, kT,
     6},
    {kEndSession, Card::kSession, Kind::kButton, &T::endSession, nullptr, &P::end_session_enabled,
     false, kB, kT, 0},
    {kUpdateTitle, Card::kUpdate, Kind::kHeading, &T::updateTitle, nullptr, nullptr, false,
     Font::kHeading, kM, 8},
    {kUpdateState, Card::kUpdate, Kind::kText, nullptr, &P::update_state, nullptr, false, kS, kT,
     6},
    {kUpdateHint, Card::kUpdate, Kind::kText, &T::updateHint, nullptr, nullptr, false, kB, kM, 0},
    {kSettingsTitle, Card::kSettings, Kind::kHeading, &T::settingsTitle, nullptr, nullptr, false,
     Font::kHeading, kM, 8},
    {kAutostart, Card::kSettings, Kind::kSwitch, &T::autostartLabel, nullptr, nullptr, false, kS,
     kT, 6},
    {kAutostartHint, Card::kSettings, Kind::kText, &T::autostartHint, nullptr, nullptr, false, kB,
     kM, 4},
    {kExit, Card::kSettings, Kind::kButton, &T::exit, nullptr, nullptr, false, kB, kT, 10},
    {kCloseHint, Card::kSettings, Kind::kText, &T::closeHint, nullptr, nullptr, false, kB, kM, 0},
    {kError, Card::kError, Kind::kError, nullptr, nullptr, nullptr, false, kS, kT, 0},
}};

constexpr size_t index_of(Id id) { return static_cast<size_t>(static_cast<int>(id) - kFirstId); }

const Row* row_of(int id) {
  if (id < kFirstId || id >= static_cast<int>(kAfterLast)) return nullptr;
  return &kRows[static_cast<size_t>(id - kFirstId)];
}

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

// The code as a screen reader should say it: the page's label with the code digit by digit
// ("Pairing code 1 9 4 0 6 5"), so that it is not read as one large number.
std::wstring spoken_code(std::string_view label, const std::wstring& code) {
  std::wstring digits;
  for (const wchar_t c : code) {
    if (!digits.empty()) digits += L' ';
    digits += c;
  }
  std::wstring spoken = to_utf16(label);
  const std::wstring slot = L"{code}";
  if (const auto at = spoken.find(slot); at != std::wstring::npos) {
    spoken.replace(at, slot.size(), digits);
  }
  return spoken;
}

PageLanguage user_language() {
  return PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_CHINESE ? PageLanguage::kChinese
                                                                     : PageLanguage::kEnglish;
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

// WCAG contrast ratio of two colours.
double contrast(COLORREF a, COLORREF b) {
  const auto luminance = [](COLORREF c) {
    const auto channel = [](BYTE v) {
      const double x = v / 255.0;
      return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(GetRValue(c)) + 0.7152 * channel(GetGValue(c)) +
           0.0722 * channel(GetBValue(c));
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::wstring window_text(HWND control) {
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The colours of the system's colour scheme the view draws with, on the page's two surfaces:
// the window's background and the cards on it.
struct Colours {
  int background;
  int text;
};
constexpr Colours kPageColours{COLOR_BTNFACE, COLOR_BTNTEXT};
constexpr Colours kCardColours{COLOR_WINDOW, COLOR_WINDOWTEXT};

Colours colours_of(const Row& row) {
  return row.card == Card::kHeader ? kPageColours : kCardColours;
}

// Muted text in the system's grey only where that is legible on the surface.
COLORREF muted_ink(const Colours& c) {
  const COLORREF grey = ::GetSysColor(COLOR_GRAYTEXT);
  return contrast(grey, ::GetSysColor(c.background)) >= 4.5 ? grey : ::GetSysColor(c.text);
}

// The control's own visibility, whether or not the window is shown yet.
bool shown_flag(HWND control) { return (::GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0; }

// Where the controls and the cards behind them go, top at 0.
struct Arrangement {
  std::array<RECT, kControlCount> controls{};  // empty for a hidden control
  std::vector<RECT> cards;
  int height = 0;
};

std::string local_time(std::int64_t seconds) {
  return to_utf8(local_date_time(seconds)).value_or("");
}

std::optional<std::string> error_of(const auto& result) {
  return result ? std::nullopt : std::optional<std::string>(result.error());
}

}  // namespace

struct StatusWindow::Impl {
  HWND window = nullptr;
  CommandContext* commands = nullptr;
  PageLanguage language = PageLanguage::kEnglish;
  const Utf8PageTexts* texts = nullptr;
  std::array<HWND, kControlCount> controls{};
  std::array<bool, kControlCount> clipped{};  // covered in part by the held error line

  UINT dpi = USER_DEFAULT_SCREEN_DPI;
  std::array<HFONT, kFonts.size()> fonts{};
  HICON icon = nullptr;

  std::optional<PageModel> page;  // the last one rendered
  bool autostart_on = false;      // what the box shows
  ErrorLine errors;

  bool scroll_bar = false;
  int scroll = 0;
  int content_height = 0;
  std::vector<RECT> cards;  // in content coordinates
  bool laying_out = false;
  HWND saved_focus = nullptr;
  // Where the focus goes when the pressed button is disabled by its own action (kAfterLast: the
  // next control).
  Id focus_after = kAfterLast;
  // The system's accessibility annotations, where it offers them.
  IAccPropServices* annotations = nullptr;

  HWND at(Id id) const { return controls[index_of(id)]; }
  int px(int logical) const {
    return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
  }
  HFONT font(Font f) const { return fonts[static_cast<size_t>(f)]; }

  void create_controls();
  void make_fonts();
  void free_fonts();

  bool set_text(Id id, const std::wstring& text);
  bool set_shown(Id id, bool shown);
  void set_enabled(Id id, bool enabled);
  void hand_focus_on(HWND from);
  void annotate(Id id, const GUID& property, LONG value);
  void set_name(Id id, const std::wstring& text);
  void announce(Id id);
  void set_box(bool on);

  void render(const PageModel& next);
  void show_errors();
  void refresh();
  void act(Result<StatusView> (*run)(CommandContext&), bool PageModel::*allowed, Id focus_to);
  void toggle_autostart();
  void command(int id, int code);

  int text_height(Font f, const std::wstring& text, int width) const;
  SIZE text_size(Font f, const std::wstring& text) const;
  int arrange_header(Arrangement& out, int width) const;
  Arrangement arrange(int width) const;
  void layout();
  void hold_error_in_view(Arrangement& placed, int client_height);
  void scroll_to(int pos);
  void scroll_into_view(HWND control);

  LRESULT colour(HDC dc, HWND control) const;
  void paint_background(HDC dc) const;
  void draw(const DRAWITEMSTRUCT& item) const;
};

void StatusWindow::Impl::create_controls() {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  register_code_class(instance);
  const Row* before = nullptr;
  for (const Row& row : kRows) {
    const auto [cls, style] = control_class(row, before);
    controls[index_of(row.id)] =
        ::CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)), instance, nullptr);
    before = &row;
    if (row.label) set_text(row.id, to_utf16(texts->*row.label));
    // Nothing to act on before the first status has been read.
    if (row.enabled) ::EnableWindow(at(row.id), FALSE);
    if (row.while_pending || row.kind == Kind::kError) set_shown(row.id, false);
  }
  set_text(kTitle, L"Kestrow");
}

void StatusWindow::Impl::make_fonts() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  LOGFONTW base{};
  if (::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
    base = metrics.lfMessageFont;
  } else {
    base.lfHeight = -MulDiv(9, static_cast<int>(dpi), 72);
    base.lfWeight = FW_NORMAL;
    wcscpy_s(base.lfFaceName, L"Segoe UI");
  }
  const auto make = [&](int num, int den, LONG weight) {
    LOGFONTW f = base;
    f.lfHeight = MulDiv(base.lfHeight, num, den);
    f.lfWeight = std::max(f.lfWeight, weight);
    return ::CreateFontIndirectW(&f);
  };
  free_fonts();
  for (size_t i = 0; i < kFonts.size(); ++i) {
    fonts[i] = make(kFonts[i].num, kFonts[i].den, kFonts[i].weight);
  }
  for (const Row& row : kRows) {
    ::SendMessageW(at(row.id), WM_SETFONT, reinterpret_cast<WPARAM>(font(row.font)), FALSE);
  }

  if (icon) ::DestroyIcon(icon);
  icon =
      static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kProgramIcon),
                                      IMAGE_ICON, px(kCss.mark), px(kCss.mark), LR_DEFAULTCOLOR));
}

void StatusWindow::Impl::free_fonts() {
  for (HFONT& f : fonts) {
    if (f) ::DeleteObject(f);
    f = nullptr;
  }
}

// True when the text changed, which may change the layout.
bool StatusWindow::Impl::set_text(Id id, const std::wstring& text) {
  if (window_text(at(id)) == text) return false;
  ::SetWindowTextW(at(id), text.c_str());
  return true;
}

bool StatusWindow::Impl::set_shown(Id id, bool shown) {
  const HWND control = at(id);
  if (shown_flag(control) == shown) return false;
  ::ShowWindow(control, shown ? SW_SHOWNA : SW_HIDE);
  return true;
}

void StatusWindow::Impl::set_enabled(Id id, bool enabled) {
  const HWND control = at(id);
  if ((::IsWindowEnabled(control) != FALSE) == enabled) return;
  // A disabled control loses the keyboard focus: hand it on first, so that it is never lost.
  if (!enabled && ::GetFocus() == control) hand_focus_on(control);
  ::EnableWindow(control, enabled ? TRUE : FALSE);
}

// The focus leaves `from`: to where the last action sends it when that can take it, else to the
// next control that can.
void StatusWindow::Impl::hand_focus_on(HWND from) {
  HWND to = focus_after != kAfterLast ? at(focus_after) : nullptr;
  if (to == nullptr || to == from || !shown_flag(to) || !::IsWindowEnabled(to)) {
    to = ::GetNextDlgTabItem(window, from, FALSE);
  }
  if (to != nullptr && to != from) ::SetFocus(to);
}

void StatusWindow::Impl::annotate(Id id, const GUID& property, LONG value) {
  if (!annotations) return;
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  (void)annotations->SetHwndProp(at(id), static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, property,
                                 v);
}

// The accessible name, where it differs from the shown text.
void StatusWindow::Impl::set_name(Id id, const std::wstring& text) {
  if (!annotations) return;
  (void)annotations->SetHwndPropStr(at(id), static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                    PROPID_ACC_NAME, text.c_str());
}

// A live region changed: screen readers read it out, without the focus going there.
void StatusWindow::Impl::announce(Id id) {
  ::NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, at(id), OBJID_CLIENT, CHILDID_SELF);
}

void StatusWindow::Impl::set_box(bool on) {
  autostart_on = on;
  ::SendMessageW(at(kAutostart), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

void StatusWindow::Impl::render(const PageModel& next) {
  bool changed = false;
  for (const Row& row : kRows) {
    if (row.value) changed |= set_text(row.id, to_utf16(next.*row.value));
  }
  const bool is_pending = next.pending.has_value();
  bool new_code = is_pending && !shown_flag(at(kPendingCode));
  if (is_pending) {
    const std::wstring code = to_utf16(next.pending->code);
    if (set_text(kPendingCode, code)) {
      set_name(kPendingCode, spoken_code(texts->codeLabel, code));
      new_code = changed = true;
    }
    changed |= set_text(kPendingExpiry, to_utf16(next.pending->expiry));
  } else if (set_text(kPendingCode, L"")) {
    // A hidden control is still read by other programs and screen readers: the old code goes.
    set_name(kPendingCode, L"");
    changed = true;
  }
  for (const Row& row : kRows) {
    if (row.while_pending) changed |= set_shown(row.id, is_pending);
  }

  // Enable before disable, so a focus handed on from a button being disabled finds its target.
  for (const bool pass : {true, false}) {
    for (const Row& row : kRows) {
      if (row.enabled && next.*row.enabled == pass) set_enabled(row.id, pass);
    }
  }

  // The badge is drawn by the view: its colours follow the paired state.
  const bool repaint_badge = !page || page->badge_on != next.badge_on;
  page = next;
  if (repaint_badge) ::InvalidateRect(at(kBadge), nullptr, TRUE);
  if (changed) layout();
  // A control that stops being shown (the code, after an unbind elsewhere) gives the focus on.
  if (const HWND focus = ::GetFocus();
      focus && ::GetParent(focus) == window && !shown_flag(focus)) {
    hand_focus_on(focus);
  }
  if (new_code) announce(kPendingCode);
}

void StatusWindow::Impl::show_errors() {
  const bool new_text = set_text(kError, to_utf16(errors.text(*texts)));
  const bool changed = set_shown(kError, errors.shown()) || new_text;
  if (changed) layout();
  if (changed && errors.shown()) announce(kError);
}

void StatusWindow::Impl::refresh() {
  const Result<StatusView> status = cmd_status(*commands);
  if (status) render(page_model(*status, *texts, local_time));
  errors.status_read(error_of(status));
  show_errors();
}

// The click handlers ask the enabled rule again, because a click can reach a disabled button.
void StatusWindow::Impl::act(Result<StatusView> (*run)(CommandContext&), bool PageModel::*allowed,
                             Id focus_to) {
  if (!page || !(*page.*allowed)) return;
  const Result<StatusView> status = run(*commands);
  errors.action(error_of(status));
  if (status) {
    focus_after = focus_to;
    render(page_model(*status, *texts, local_time));
    focus_after = kAfterLast;
    show_errors();
    return;
  }
  show_errors();
  refresh();
}

void StatusWindow::Impl::toggle_autostart() {
  const Result<bool> now = cmd_set_autostart(*commands, !autostart_on);
  errors.switch_change(error_of(now));
  if (now) {
    set_box(*now);
  } else if (const Result<bool> on = cmd_get_autostart(*commands); on) {
    // The system's registration is the only truth for the box, not the user's click.
    set_box(*on);
  }
  show_errors();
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
  if (code != BN_CLICKED) return;
  switch (static_cast<Id>(id)) {
    case kBegin:
      act(cmd_begin_pairing, &PageModel::begin_enabled, kPendingCode);
      break;
    case kUnbind:
      act(cmd_unbind, &PageModel::unbind_enabled, kBegin);
      break;
    case kEndSession:
      act(cmd_end_session, &PageModel::end_session_enabled, kAfterLast);
      break;
    case kAutostart:
      toggle_autostart();
      break;
    case kExit:
      cmd_exit_app(*commands);
      break;
    default:
      break;
  }
}

int StatusWindow::Impl::text_height(Font f, const std::wstring& text, int width) const {
  const HDC dc = ::GetDC(window);
  const HGDIOBJ old = ::SelectObject(dc, font(f));
  RECT r{0, 0, std::max(width, 1), 0};
  const std::wstring measured = text.empty() ? L" " : text;
  ::DrawTextW(dc, measured.c_str(), static_cast<int>(measured.size()), &r,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
  ::SelectObject(dc, old);
  ::ReleaseDC(window, dc);
  return r.bottom - r.top;
}

SIZE StatusWindow::Impl::text_size(Font f, const std::wstring& text) const {
  const HDC dc = ::GetDC(window);
  const HGDIOBJ old = ::SelectObject(dc, font(f));
  SIZE size{};
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  size.cy = metrics.tmHeight;
  ::SelectObject(dc, old);
  ::ReleaseDC(window, dc);
  return size;
}

// The header: the mark, the name, the version and, at the right end, the badge; the version
// goes under the name when the row is too narrow. The height it takes.
int StatusWindow::Impl::arrange_header(Arrangement& out, int width) const {
  const auto put = [&](Id id, int x, int y, int w, int h) {
    out.controls[index_of(id)] = RECT{x, y, x + w, y + h};
  };
  const int mark = px(kCss.mark);
  const int left = px(kCss.header_side);
  const int right = width - px(kCss.header_side);
  const int gap = px(kCss.header_gap);
  const int y = px(kCss.header_top);
  put(kIcon, left, y, mark, mark);
  const SIZE title = text_size(Font::kTitle, window_text(at(kTitle)));
  const SIZE version = text_size(Font::kBase, window_text(at(kVersion)));
  const SIZE badge_text = text_size(Font::kBase, window_text(at(kBadge)));
  const SIZE badge{badge_text.cx + 2 * px(kCss.badge_padding_x),
                   badge_text.cy + 2 * px(kCss.badge_padding_y)};
  const int name_x = left + mark + gap;
  put(kBadge, right - badge.cx, y + (mark - badge.cy) / 2, badge.cx, badge.cy);
  const int version_x = name_x + title.cx + gap;
  if (version_x + version.cx + gap <= right - badge.cx) {
    put(kTitle, name_x, y + (mark - title.cy) / 2, title.cx, title.cy);
    put(kVersion, version_x, y + (mark - version.cy) / 2, version.cx, version.cy);
  } else {
    const int top = y + (mark - title.cy - version.cy) / 2;
    put(kTitle, name_x, top, title.cx, title.cy);
    put(kVersion, name_x, top + title.cy, std::max<int>(right - badge.cx - name_x, 0), version.cy);
  }
  return y + mark + px(kCss.header_bottom) + px(kCss.main_top);
}

// Where every control and card goes for a client area `width` wide: the header, then one card
// per section with the section's shown elements inside its padding, then the error box.
Arrangement StatusWindow::Impl::arrange(int width) const {
  Arrangement out;
  const auto put = [&](Id id, int x, int y, int w, int h) {
    out.controls[index_of(id)] = RECT{x, y, x + w, y + h};
  };
  int y = arrange_header(out, width);
  const int card_x = px(kCss.main_side);
  const int card_w = std::max<int>(width - 2 * card_x, px(100));
  const int inner_x = card_x + px(kCss.card_padding_x);
  const int inner_w = card_w - 2 * px(kCss.card_padding_x);
  Card open = Card::kHeader;  // the card being filled; the header's: none
  int card_top = 0;
  const auto close = [&] {
    if (open == Card::kHeader) return;
    y += px(kCss.card_padding_y);
    out.cards.push_back(RECT{card_x, card_top, card_x + card_w, y});
    y += px(kCss.card_gap);
    open = Card::kHeader;
  };

  for (size_t i = 0; i < kRows.size(); ++i) {
    const Row& row = kRows[i];
    if (row.card == Card::kHeader || !shown_flag(at(row.id))) continue;
    if (open != row.card) {
      close();
      if (row.kind != Kind::kError) {
        open = row.card;
        card_top = y;
        y += px(kCss.card_padding_y);
      }
    }
    const std::wstring text = window_text(at(row.id));
    switch (row.kind) {
      case Kind::kCode: {
        const int h = text_size(row.font, L"0").cy + px(kCss.code_leading);
        put(row.id, inner_x, y, inner_w, h);
        y += h;
        break;
      }
      case Kind::kSwitch: {
        const int box = ::GetSystemMetricsForDpi(SM_CXMENUCHECK, dpi) + px(8);
        const int h = std::max(text_height(row.font, text, inner_w - box), px(kCss.switch_box)) +
                      px(kCss.row_top);
        put(row.id, inner_x, y, inner_w, h);
        y += h;
        break;
      }
      case Kind::kButton: {
        // This button and the ones after it in a row at their natural width, wrapping like the
        // page's rows.
        y += px(kCss.row_top);
        int x = inner_x;
        int line = 0;
        for (; i < kRows.size() && kRows[i].kind == Kind::kButton; ++i) {
          const SIZE size = text_size(kRows[i].font, window_text(at(kRows[i].id)));
          const int w = std::min<int>(size.cx + 2 * px(kCss.button_padding_x), inner_w);
          const int h = size.cy + 2 * px(kCss.button_padding_y);
          if (x > inner_x && x + w > inner_x + inner_w) {
            x = inner_x;
            y += line + px(kCss.row_gap);
            line = 0;
          }
          put(kRows[i].id, x, y, w, h);
          x += w + px(kCss.row_gap);
          line = std::max(line, h);
        }
        y += line + px(kRows[--i].gap);
        continue;
      }
      case Kind::kError: {
        // The box is the control itself, padding and outline included.
        const int pad_x = px(kCss.error_padding_x);
        const int h =
            text_height(row.font, text, card_w - 2 * pad_x) + 2 * px(kCss.error_padding_y);
        put(row.id, card_x, y, card_w, h);
        y += h + px(kCss.card_gap);
        continue;
      }
      default: {
        // No expiry known: the empty line takes no room, as on the page.
        const int h = text.empty() ? 0 : text_height(row.font, text, inner_w);
        put(row.id, inner_x, y, inner_w, h);
        y += h;
        break;
      }
    }
    y += px(row.gap);
  }
  close();
  out.height = y - px(kCss.card_gap) + px(kCss.main_bottom);
  return out;
}

// The error box keeps its place after the cards, but while that is below the view it is held
// at the view's bottom, over the cards that scroll under it.
void StatusWindow::Impl::hold_error_in_view(Arrangement& placed, int client_height) {
  RECT& error = placed.controls[index_of(kError)];
  const int held = client_height - px(kCss.error_bottom) - (error.bottom - error.top);
  if (shown_flag(at(kError)) && error.top - scroll > held) {
    ::OffsetRect(&error, 0, held - (error.top - scroll));
  }
  RECT over = error;
  ::OffsetRect(&over, 0, -scroll);
  for (const Row& row : kRows) {
    const size_t i = index_of(row.id);
    RECT r = placed.controls[i];
    ::OffsetRect(&r, 0, -scroll);
    RECT common{};
    const bool covered = row.kind != Kind::kError && shown_flag(at(kError)) &&
                         ::IntersectRect(&common, &r, &over) != FALSE;
    if (covered) {
      const HRGN rest = ::CreateRectRgn(0, 0, r.right - r.left, r.bottom - r.top);
      const HRGN cut = ::CreateRectRgn(common.left - r.left, common.top - r.top,
                                       common.right - r.left, common.bottom - r.top);
      ::CombineRgn(rest, rest, cut, RGN_DIFF);
      ::DeleteObject(cut);
      ::SetWindowRgn(controls[i], rest, FALSE);  // the window owns the region now
    } else if (clipped[i]) {
      ::SetWindowRgn(controls[i], nullptr, FALSE);
    }
    clipped[i] = covered;
  }
}

void StatusWindow::Impl::layout() {
  if (laying_out) return;
  laying_out = true;
  RECT client{};
  ::GetClientRect(window, &client);
  Arrangement placed = arrange(client.right);
  // A narrower area wraps more and is never shorter, so one change of the bar settles it.
  const bool need_bar = placed.height > client.bottom;
  if (need_bar != scroll_bar) {
    scroll_bar = need_bar;
    ::ShowScrollBar(window, SB_VERT, need_bar ? TRUE : FALSE);
    ::GetClientRect(window, &client);
    placed = arrange(client.right);
  }
  content_height = placed.height;
  cards = placed.cards;
  scroll = std::clamp(scroll, 0, std::max(0, content_height - static_cast<int>(client.bottom)));
  if (scroll_bar) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMax = content_height - 1;
    info.nPage = static_cast<UINT>(client.bottom);
    info.nPos = scroll;
    ::SetScrollInfo(window, SB_VERT, &info, TRUE);
  }
  hold_error_in_view(placed, client.bottom);

  HDWP batch = ::BeginDeferWindowPos(kControlCount);
  for (size_t i = 0; i < controls.size() && batch; ++i) {
    const RECT& r = placed.controls[i];
    if (::IsRectEmpty(&r) && !shown_flag(controls[i])) continue;
    batch = ::DeferWindowPos(batch, controls[i], nullptr, r.left, r.top - scroll, r.right - r.left,
                             r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
  }
  if (batch) ::EndDeferWindowPos(batch);
  // Cards and controls move together: everything is drawn again.
  ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  laying_out = false;
}

void StatusWindow::Impl::scroll_to(int pos) {
  RECT client{};
  ::GetClientRect(window, &client);
  const int limit = std::max(0, content_height - static_cast<int>(client.bottom));
  pos = std::clamp(pos, 0, limit);
  if (pos == scroll) return;
  scroll = pos;
  layout();
}

void StatusWindow::Impl::scroll_into_view(HWND control) {
  if (!scroll_bar || !control) return;
  RECT r{};
  ::GetWindowRect(control, &r);
  ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
  RECT client{};
  ::GetClientRect(window, &client);
  if (r.top < 0) {
    scroll_to(scroll + r.top - px(8));
  } else if (r.bottom > client.bottom) {
    scroll_to(scroll + r.bottom - client.bottom + px(8));
  }
}

LRESULT StatusWindow::Impl::colour(HDC dc, HWND control) const {
  const Row* row = row_of(::GetDlgCtrlID(control));
  const Colours c = row ? colours_of(*row) : kPageColours;
  const bool is_muted = row && row->ink == Ink::kMuted;
  ::SetTextColor(dc, is_muted ? muted_ink(c) : ::GetSysColor(c.text));
  if (row && row->kind == Kind::kCode) {
    // The accent of the colour scheme, where it is legible for text this large.
    const COLORREF accent = ::GetSysColor(COLOR_HIGHLIGHT);
    if (contrast(accent, ::GetSysColor(c.background)) >= 3.0) ::SetTextColor(dc, accent);
  }
  ::SetBkColor(dc, ::GetSysColor(c.background));
  return reinterpret_cast<LRESULT>(::GetSysColorBrush(c.background));
}

// The page's background and the cards; the controls draw themselves on top.
void StatusWindow::Impl::paint_background(HDC dc) const {
  RECT client{};
  ::GetClientRect(window, &client);
  ::FillRect(dc, &client, ::GetSysColorBrush(kPageColours.background));
  const int saved = ::SaveDC(dc);
  ::SelectObject(dc, ::GetStockObject(DC_PEN));
  ::SelectObject(dc, ::GetStockObject(DC_BRUSH));
  ::SetDCBrushColor(dc, ::GetSysColor(kCardColours.background));
  ::SetDCPenColor(dc, ::GetSysColor(COLOR_BTNSHADOW));
  const int round = px(kCss.card_radius);
  for (const RECT& r : cards) {
    ::RoundRect(dc, r.left, r.top - scroll, r.right, r.bottom - scroll, round, round);
  }
  ::RestoreDC(dc, saved);
}

void StatusWindow::Impl::draw(const DRAWITEMSTRUCT& item) const {
  const Row& row = *row_of(static_cast<int>(item.CtlID));
  const HDC dc = item.hDC;
  RECT r = item.rcItem;
  const Colours c = row.kind == Kind::kError ? kPageColours : colours_of(row);
  ::FillRect(dc, &r, ::GetSysColorBrush(c.background));
  const std::wstring text = window_text(item.hwndItem);
  const int saved = ::SaveDC(dc);
  ::SetBkMode(dc, TRANSPARENT);
  ::SelectObject(dc, font(row.font));
  ::SelectObject(dc, ::GetStockObject(DC_PEN));
  ::SelectObject(dc, ::GetStockObject(DC_BRUSH));
  switch (row.kind) {
    case Kind::kMark:
      if (icon) {
        ::DrawIconEx(dc, r.left, r.top, icon, px(kCss.mark), px(kCss.mark), 0, nullptr, DI_NORMAL);
      }
      break;
    case Kind::kBadge: {
      // A pill: filled in the selection colours when paired, an outline otherwise.
      const bool on = page && page->badge_on;
      const COLORREF muted = muted_ink(c);
      ::SetDCPenColor(dc, on ? ::GetSysColor(COLOR_HIGHLIGHT) : muted);
      ::SetDCBrushColor(dc, ::GetSysColor(on ? COLOR_HIGHLIGHT : c.background));
      const int round = r.bottom - r.top;
      ::RoundRect(dc, r.left, r.top, r.right, r.bottom, round, round);
      ::SetTextColor(dc, on ? ::GetSysColor(COLOR_HIGHLIGHTTEXT) : muted);
      ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      break;
    }
    case Kind::kError: {
      // A card of its own, outlined in the text colour so that it stands out from the sections.
      ::SetDCPenColor(dc, ::GetSysColor(kCardColours.text));
      ::SetDCBrushColor(dc, ::GetSysColor(kCardColours.background));
      const int round = px(kCss.error_radius);
      ::RoundRect(dc, r.left, r.top, r.right, r.bottom, round, round);
      ::InflateRect(&r, -px(kCss.error_padding_x), -px(kCss.error_padding_y));
      ::SetTextColor(dc, ::GetSysColor(kCardColours.text));
      ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
                  DT_LEFT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
      break;
    }
    default:
      break;
  }
  ::RestoreDC(dc, saved);
}

std::unique_ptr<StatusWindow> StatusWindow::create(HWND window, CommandContext& commands) {
  auto impl = std::make_unique<Impl>();
  Impl& v = *impl;
  v.window = window;
  v.commands = &commands;
  v.language = user_language();
  v.texts = &page_texts(v.language);
  v.dpi = ::GetDpiForWindow(window);
  if (v.dpi == 0) v.dpi = USER_DEFAULT_SCREEN_DPI;
  v.create_controls();
  v.make_fonts();
  // A new code is announced politely, an error at once.
  if (FAILED(::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IAccPropServices, reinterpret_cast<void**>(&v.annotations)))) {
    v.annotations = nullptr;
  }
  v.annotate(kPendingCode, kLiveSettingProperty, kPolite);
  v.annotate(kError, kLiveSettingProperty, kAssertive);

  const Result<bool> on = cmd_get_autostart(commands);
  v.set_box(on && *on);
  // Counted with the switch changes: the first status read must not take it away.
  v.errors.switch_change(error_of(on));
  v.refresh();
  v.layout();
  ::SetTimer(window, kRefreshTimer, kRefreshMs, nullptr);
  return std::unique_ptr<StatusWindow>(new StatusWindow(std::move(impl)));
}

StatusWindow::StatusWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StatusWindow::~StatusWindow() {
  ::KillTimer(impl_->window, kRefreshTimer);
  if (impl_->annotations) impl_->annotations->Release();
  impl_->free_fonts();
  if (impl_->icon) ::DestroyIcon(impl_->icon);
}

bool StatusWindow::handle(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  Impl& v = *impl_;
  *result = 0;
  switch (message) {
    case WM_TIMER:
      if (wparam != kRefreshTimer) return false;
      v.refresh();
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
    case WM_VSCROLL: {
      if (lparam != 0) return false;
      SCROLLINFO info{};
      info.cbSize = sizeof info;
      info.fMask = SIF_ALL;
      ::GetScrollInfo(v.window, SB_VERT, &info);
      int pos = v.scroll;
      const int line = v.px(24);
      switch (LOWORD(wparam)) {
        case SB_LINEUP:
          pos -= line;
          break;
        case SB_LINEDOWN:
          pos += line;
          break;
        case SB_PAGEUP:
          pos -= static_cast<int>(info.nPage);
          break;
        case SB_PAGEDOWN:
          pos += static_cast<int>(info.nPage);
          break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
          pos = info.nTrackPos;
          break;
        case SB_TOP:
          pos = 0;
          break;
        case SB_BOTTOM:
          pos = v.content_height;
          break;
        default:
          break;
      }
      v.scroll_to(pos);
      return true;
    }
    case WM_MOUSEWHEEL:
      if (!v.scroll_bar) return false;
      v.scroll_to(v.scroll - GET_WHEEL_DELTA_WPARAM(wparam) * v.px(72) / WHEEL_DELTA);
      return true;
    case WM_ACTIVATE: {
      // The keyboard focus comes back to the control that had it, or the first one.
      if (LOWORD(wparam) == WA_INACTIVE) {
        const HWND focus = ::GetFocus();
        if (focus && ::GetParent(focus) == v.window) v.saved_focus = focus;
        return false;
      }
      if (HIWORD(wparam) != 0) return false;  // minimized
      HWND target = v.saved_focus;
      if (!target || !::IsWindowEnabled(target) || !shown_flag(target)) {
        target = ::GetNextDlgTabItem(v.window, nullptr, FALSE);
      }
      if (!target) return false;
      ::SetFocus(target);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace kestrow::desktop
