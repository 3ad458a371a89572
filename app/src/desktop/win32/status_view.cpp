/*
 * Builds the status page on an existing window as a fixed set of child controls, one per Id, and
 * keeps it current. refresh runs cmd_status on a two-second timer and after actions. render turns
 * the parsed Status into texts, visibility and enabled buttons, and any change among these calls
 * layout, which measures the texts, stacks the header and the cards, and moves the controls by the
 * scroll offset. Action and status errors share the last card. The window procedure hands its
 * messages to handle, which paints the cards and the owner-drawn controls, scrolls, and keeps the
 * keyboard focus on a control that can take it.
 */
#include "win32/status_view.h"

#include <oleacc.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "page_texts.h"
#include "platform/utf16_win.h"

namespace kestrow::desktop {
namespace {

using nlohmann::json;

// Not in every SDK's headers: the live-region property of UI Automation and its two settings.
constexpr GUID kLiveSettingProperty = {
    0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
// Values for the live-region property, set through annotate.
enum LiveSetting : LONG { kPolite = 1, kAssertive = 2 };

// handle takes only a WM_TIMER with this id; it fires every kRefreshMs, two seconds.
constexpr UINT_PTR kRefreshTimer = 0x4B56;
constexpr UINT kRefreshMs = 2000;
constexpr int kProgramIcon = 1;  // the executable's icon group

// Control identifiers, in reading order (which is also the creation and tab order).
enum Id : int {
  // Ids are consecutive from kIcon: id - kIcon indexes controls, and kAfterLast both ends the
  // range that handle checks and counts the 23 controls.
  kIcon = 1100,
  kTitle,
  kVersion,
  kBadge,
  kPairingTitle,
  kPairingState,
  kPendingHint,
  kPendingCode,
  kPendingExpiry,
  kBegin,
  kUnbind,
  kSessionTitle,
  kSessionState,
  kEndSession,
  kUpdateTitle,
  kUpdateState,
  kUpdateHint,
  kSettingsTitle,
  kAutostart,
  kAutostartHint,
  kExit,
  kCloseHint,
  kError,
  kAfterLast,
};
constexpr int kControlCount = kAfterLast - kIcon;

// Each value indexes the five fonts made by make_fonts.
enum class Font { kBase, kState, kTitle, kHeading, kCode };
enum class Ink { kText, kMuted };
// The page's two surfaces: the window's background and the cards of the sections on it.
enum class Surface { kPage, kCard };

// cls and style make the child window, with WS_CHILD and WS_VISIBLE added; font, ink and surface
// choose its font in make_fonts and its colours in colour.
struct ControlSpec {
  Id id;
  const wchar_t* cls;
  DWORD style;
  Font font;
  Ink ink;
  Surface surface;
};

// Wrapped like the measure in `text_height`: a long word (a path in an error) breaks too.
constexpr DWORD kText = SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL;
// BS_NOTIFY makes the buttons send BN_SETFOCUS, which command uses to scroll the focused button
// into view.
constexpr DWORD kPush = BS_PUSHBUTTON | BS_NOTIFY | WS_TABSTOP;

// Created in this order, so it is also the tab order; WS_GROUP starts a new group at the first
// button of each section. The three SS_OWNERDRAW statics are painted by draw.
constexpr std::array<ControlSpec, kControlCount> kSpecs = {{
    {kIcon, L"STATIC", SS_OWNERDRAW, Font::kBase, Ink::kText, Surface::kPage},
    {kTitle, L"STATIC", kText, Font::kTitle, Ink::kText, Surface::kPage},
    {kVersion, L"STATIC", kText, Font::kBase, Ink::kMuted, Surface::kPage},
    {kBadge, L"STATIC", SS_OWNERDRAW, Font::kBase, Ink::kMuted, Surface::kPage},
    {kPairingTitle, L"STATIC", kText, Font::kHeading, Ink::kMuted, Surface::kCard},
    {kPairingState, L"STATIC", kText, Font::kState, Ink::kText, Surface::kCard},
    {kPendingHint, L"STATIC", kText, Font::kBase, Ink::kMuted, Surface::kCard},
    {kPendingCode, L"STATIC", SS_OWNERDRAW, Font::kCode, Ink::kText, Surface::kCard},
    {kPendingExpiry, L"STATIC", kText, Font::kBase, Ink::kMuted, Surface::kCard},
    {kBegin, L"BUTTON", kPush | WS_GROUP, Font::kBase, Ink::kText, Surface::kCard},
    {kUnbind, L"BUTTON", kPush, Font::kBase, Ink::kText, Surface::kCard},
    {kSessionTitle, L"STATIC", kText, Font::kHeading, Ink::kMuted, Surface::kCard},
    {kSessionState, L"STATIC", kText, Font::kState, Ink::kText, Surface::kCard},
    {kEndSession, L"BUTTON", kPush | WS_GROUP, Font::kBase, Ink::kText, Surface::kCard},
    {kUpdateTitle, L"STATIC", kText, Font::kHeading, Ink::kMuted, Surface::kCard},
    {kUpdateState, L"STATIC", kText, Font::kState, Ink::kText, Surface::kCard},
    {kUpdateHint, L"STATIC", kText, Font::kBase, Ink::kMuted, Surface::kCard},
    {kSettingsTitle, L"STATIC", kText, Font::kHeading, Ink::kMuted, Surface::kCard},
    {kAutostart, L"BUTTON",
     BS_CHECKBOX | BS_LEFTTEXT | BS_MULTILINE | BS_NOTIFY | WS_TABSTOP | WS_GROUP, Font::kState,
     Ink::kText, Surface::kCard},
    {kAutostartHint, L"STATIC", kText, Font::kBase, Ink::kMuted, Surface::kCard},
    {kExit, L"BUTTON", kPush | WS_GROUP, Font::kBase, Ink::kText, Surface::kCard},
    {kCloseHint, L"STATIC", kText, Font::kBase, Ink::kMuted, Surface::kCard},
    {kError, L"STATIC", kText, Font::kState, Ink::kText, Surface::kCard},
}};

// What the window shows of `cmd_status`.
struct Status {
  std::string version;
  bool paired = false;
  std::string pending_code;       // empty: none pending
  double pending_expires_at = 0;  // 0: none
  bool session_active = false;
  std::string update_verdict;
};

// A value shown as text the way the page shows it: strings unchanged, null as nothing.
std::string shown(const json& v) {
  // Any other value is shown as its JSON text: a number 3 becomes "3", true becomes "true".
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return v.dump();
}

std::optional<Status> parse_status(const std::string& text) {
  // With exceptions off, malformed text parses to a discarded value, which is not an object, so
  // the result is nullopt.
  const json v = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!v.is_object()) return std::nullopt;
  // A missing key reads as JSON null, which shown turns into an empty text and which never equals
  // true.
  const auto field = [&](const char* key) { return v.contains(key) ? v.at(key) : json(); };
  Status s;
  s.version = shown(field("version"));
  s.paired = field("paired") == true;
  s.pending_code = shown(field("pending_code"));
  // Only a number sets the expiry; any other type keeps 0, none.
  if (const json at = field("pending_expires_at"); at.is_number()) s.pending_expires_at = at;
  s.session_active = field("session_active") == true;
  s.update_verdict = shown(field("update_verdict"));
  return s;
}

// The enabled rules of the three actions; the click handlers ask them again, because a click
// can reach a disabled button.
bool pending(const Status& s) { return !s.pending_code.empty(); }
// Begin needs neither a pairing nor a pending code; unbind works on either; end session needs an
// active session.
bool can_begin(const Status& s) { return !pending(s) && !s.paired; }
bool can_unbind(const Status& s) { return s.paired || pending(s); }
bool can_end_session(const Status& s) { return s.session_active; }

// The code as a screen reader should say it: a label, then digit by digit ("1 9 4 0 6 5"), so
// that it is not read as one large number.
std::wstring spoken_code(const PageTexts& texts, const std::wstring& code) {
  // The label follows which text table is in use, compared by address.
  std::wstring spoken = &texts == &page_texts_zh ? L"配对码" : L"Pairing code";
  for (const wchar_t c : code) {
    // Every character, digit or not, is preceded by a space.
    spoken += L' ';
    spoken += c;
  }
  return spoken;
}

const PageTexts& user_texts() {
  // Chinese as the user's UI language picks the Chinese texts; every other language gets the
  // English ones.
  return PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_CHINESE ? page_texts_zh
                                                                     : page_texts_en;
}

// The first `{name}` in `pattern` replaced by `value`.
std::wstring filled(std::wstring_view pattern, std::wstring_view name, std::wstring_view value) {
  std::wstring out(pattern);
  // Only the first occurrence is replaced; a pattern without `name` comes back unchanged.
  if (const auto at = out.find(name); at != std::wstring::npos) {
    out.replace(at, name.size(), value);
  }
  return out;
}

const wchar_t* update_text(const PageTexts& t, const std::string& code) {
  if (code == "not_checked") return t.updateNotChecked;
  if (code == "up_to_date") return t.updateUpToDate;
  if (code == "available") return t.updateAvailable;
  if (code == "forced") return t.updateForced;
  if (code == "ahead") return t.updateAhead;
  // An unknown verdict has no text here; render then shows the verdict itself.
  return nullptr;
}

// Seconds since 1970 as the user's short date and time, in the user's time zone.
std::wstring local_date_time(double seconds) {
  // Seconds from 1601 to 1970; FILETIME counts 100-nanosecond ticks from 1601.
  constexpr double kEpochTo1601 = 11644473600.0;
  constexpr double kLatest = 30000.0 * 365 * 86400;  // far inside what FILETIME holds
  // Zero, negative, NaN and too-large values all fail this test and give an empty text.
  if (!(seconds > 0 && seconds < kLatest)) return {};
  ULARGE_INTEGER ticks{};
  // Fractions of a second are dropped before scaling to ticks.
  ticks.QuadPart = static_cast<ULONGLONG>(std::floor(seconds) + kEpochTo1601) * 10'000'000ULL;
  const FILETIME file{ticks.LowPart, ticks.HighPart};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  if (!::FileTimeToSystemTime(&file, &utc) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    return {};
  }
  std::array<wchar_t, 128> date{};
  std::array<wchar_t, 128> time{};
  // The short date and the default time format of the user's locale; if either fails, the text is
  // empty.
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
  // Relative luminance, channel by channel and weighted; the ratio runs from 1 for equal colours
  // to 21 for black on white, (1 + 0.05) / (0 + 0.05).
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
  // One more than the length, for the terminator; the resize keeps only what was copied.
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The colours of the system's colour scheme the view draws with.
struct Colours {
  int background;
  int text;
};
// The page is drawn in button-face colours, the cards in window colours.
constexpr Colours kPageColours{COLOR_BTNFACE, COLOR_BTNTEXT};
constexpr Colours kCardColours{COLOR_WINDOW, COLOR_WINDOWTEXT};

Colours colours_of(Surface surface) {
  return surface == Surface::kCard ? kCardColours : kPageColours;
}

// Muted text in the system's grey only where that is legible on `surface`.
COLORREF muted_ink(Surface surface) {
  const Colours c = colours_of(surface);
  const COLORREF grey = ::GetSysColor(COLOR_GRAYTEXT);
  // 4.5 is the ratio asked of ordinary text; below it the surface's own text colour is used.
  return contrast(grey, ::GetSysColor(c.background)) >= 4.5 ? grey : ::GetSysColor(c.text);
}

// The control's own visibility, whether or not the window is shown yet.
bool shown_flag(HWND control) { return (::GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0; }

// A control and its box in content coordinates.
struct Placed {
  HWND control;
  RECT rect;
};

// Where the controls and the cards behind them go, top at 0.
struct Arrangement {
  std::vector<Placed> controls;
  std::vector<RECT> cards;
  bool error_card = false;  // the last card holds the error line
  int height = 0;
};

}  // namespace

// Everything the view keeps between messages; StatusView::create fills it and handle drives it.
struct StatusView::Impl {
  HWND window = nullptr;
  CommandContext* commands = nullptr;
  const PageTexts* texts = &page_texts_en;
  // Indexed by id - kIcon, as at() reads it.
  std::array<HWND, kControlCount> controls{};

  UINT dpi = USER_DEFAULT_SCREEN_DPI;
  // Indexed by Font; made again on each DPI or settings change.
  std::array<HFONT, 5> fonts{};
  HICON icon = nullptr;

  std::optional<Status> status;  // the last one rendered
  bool autostart_on = false;     // what the box shows
  std::string action_error;      // the last failed action or switch change, until the next one
  std::string status_error;      // the last failed status read, until the next good one

  // scroll is the content offset at the view's top; content_height, cards and error_card come from
  // the last layout.
  bool scroll_bar = false;
  int scroll = 0;
  int content_height = 0;
  std::vector<RECT> cards;  // in content coordinates
  bool error_card = false;
  // Set while layout runs, so a nested call from something it triggers returns at once.
  bool laying_out = false;
  // The control that had the focus when the window was last deactivated; it gets the focus back on
  // activation.
  HWND saved_focus = nullptr;
  // Where the focus goes when the pressed button is disabled by its own action (kAfterLast: the
  // next control).
  Id focus_after = kAfterLast;
  // The system's accessibility annotations, where it offers them.
  IAccPropServices* annotations = nullptr;

  HWND at(Id id) const { return controls[id - kIcon]; }
  // Logical pixels at the window's DPI, rounded by MulDiv: px(44) is 66 at 144 DPI.
  int px(int logical) const {
    return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
  }
  HFONT font(Font f) const { return fonts[static_cast<size_t>(f)]; }

  void create_controls();
  void make_fonts();
  void free_fonts();
  void apply_static_text();

  bool set_text(Id id, const std::wstring& text);
  bool set_shown(Id id, bool shown);
  void set_enabled(Id id, bool enabled);
  void hand_focus_on(HWND from);
  void annotate(Id id, const GUID& property, LONG value);
  void set_name(Id id, const std::wstring& text);
  void announce(Id id);
  void set_box(bool on);

  void render(const Status& s);
  void show_errors();
  void refresh();
  void act(const char* name, bool (*allowed)(const Status&), Id focus_to);
  void toggle_autostart();
  void command(int id, int code);

  int text_height(Font f, const std::wstring& text, int width) const;
  SIZE text_size(Font f, const std::wstring& text) const;
  Arrangement arrange(int width) const;
  void layout();
  void scroll_to(int pos);
  void scroll_into_view(HWND control);

  LRESULT colour(HDC dc, HWND control) const;
  void paint_background(HDC dc) const;
  void draw(const DRAWITEMSTRUCT& item) const;
};

// Each control starts at size zero with its id as the child identifier, so WM_COMMAND and
// WM_DRAWITEM carry that id; layout gives it its place.
void StatusView::Impl::create_controls() {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  for (const ControlSpec& spec : kSpecs) {
    const HWND control = ::CreateWindowExW(
        0, spec.cls, L"", WS_CHILD | WS_VISIBLE | spec.style, 0, 0, 0, 0, window,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)), instance, nullptr);
    controls[spec.id - kIcon] = control;
  }
  // Nothing to act on before the first status has been read.
  for (const Id id : {kBegin, kUnbind, kEndSession}) ::EnableWindow(at(id), FALSE);
  // The pending rows and the error stay hidden until render and show_errors have something for
  // them.
  set_shown(kPendingHint, false);
  set_shown(kPendingCode, false);
  set_shown(kPendingExpiry, false);
  set_shown(kError, false);
}

// The base font is the system's message font at this DPI; the fallback is 9-point Segoe UI, a
// height of -12 at 96 DPI.
void StatusView::Impl::make_fonts() {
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
  // Sizes relative to the user's message font, in the page's proportions.
  const auto make = [&](int num, int den, LONG weight) {
    LOGFONTW f = base;
    // The height is scaled by num / den: a base height of -12 gives -14 for kState, -20 for kTitle
    // and -34 for kCode.
    f.lfHeight = MulDiv(base.lfHeight, num, den);
    // A font is never lighter than the base font.
    f.lfWeight = std::max(f.lfWeight, weight);
    return ::CreateFontIndirectW(&f);
  };
  // The old fonts are deleted before the new ones are made and handed to every control.
  free_fonts();
  fonts[static_cast<size_t>(Font::kBase)] = make(1, 1, FW_NORMAL);
  fonts[static_cast<size_t>(Font::kState)] = make(7, 6, FW_NORMAL);
  fonts[static_cast<size_t>(Font::kTitle)] = make(5, 3, FW_BOLD);
  fonts[static_cast<size_t>(Font::kHeading)] = make(1, 1, FW_SEMIBOLD);
  fonts[static_cast<size_t>(Font::kCode)] = make(17, 6, FW_BOLD);
  // No redraw here: each caller runs layout next, which redraws the whole window.
  for (const ControlSpec& spec : kSpecs) {
    ::SendMessageW(at(spec.id), WM_SETFONT, reinterpret_cast<WPARAM>(font(spec.font)), FALSE);
  }

  if (icon) ::DestroyIcon(icon);
  // The mark is loaded again at 44 logical pixels for the current DPI.
  icon =
      static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kProgramIcon),
                                      IMAGE_ICON, px(44), px(44), LR_DEFAULTCOLOR));
}

void StatusView::Impl::free_fonts() {
  for (HFONT& f : fonts) {
    if (f) ::DeleteObject(f);
    f = nullptr;
  }
}

void StatusView::Impl::apply_static_text() {
  const PageTexts& t = *texts;
  // The name is the same in both languages.
  set_text(kTitle, L"Kestrow");
  set_text(kPairingTitle, t.pairingTitle);
  set_text(kPendingHint, t.pendingHint);
  set_text(kBegin, t.begin);
  set_text(kUnbind, t.unbind);
  set_text(kSessionTitle, t.sessionTitle);
  set_text(kEndSession, t.endSession);
  set_text(kUpdateTitle, t.updateTitle);
  set_text(kUpdateHint, t.updateHint);
  set_text(kSettingsTitle, t.settingsTitle);
  set_text(kAutostart, t.autostartLabel);
  set_text(kAutostartHint, t.autostartHint);
  set_text(kExit, t.exit);
  set_text(kCloseHint, t.closeHint);
}

// True when the text changed, which may change the layout.
bool StatusView::Impl::set_text(Id id, const std::wstring& text) {
  // An unchanged text is not set again, so callers lay out only on real changes.
  if (window_text(at(id)) == text) return false;
  ::SetWindowTextW(at(id), text.c_str());
  return true;
}

bool StatusView::Impl::set_shown(Id id, bool shown) {
  const HWND control = at(id);
  // SW_SHOWNA shows the control without activating it.
  if (shown_flag(control) == shown) return false;
  ::ShowWindow(control, shown ? SW_SHOWNA : SW_HIDE);
  return true;
}

void StatusView::Impl::set_enabled(Id id, bool enabled) {
  const HWND control = at(id);
  if ((::IsWindowEnabled(control) != FALSE) == enabled) return;
  // A disabled control loses the keyboard focus: hand it on first, so that it is never lost.
  if (!enabled && ::GetFocus() == control) hand_focus_on(control);
  ::EnableWindow(control, enabled ? TRUE : FALSE);
}

// The focus leaves `from`: to where the last action sends it when that can take it, else to the
// next control that can.
void StatusView::Impl::hand_focus_on(HWND from) {
  // focus_after is used only when it names another control that is shown and enabled; otherwise
  // the focus goes to the next tab stop after `from`. If that is `from` itself or there is none,
  // the focus stays where it is.
  HWND to = focus_after != kAfterLast ? at(focus_after) : nullptr;
  if (to == nullptr || to == from || !shown_flag(to) || !::IsWindowEnabled(to)) {
    to = ::GetNextDlgTabItem(window, from, FALSE);
  }
  if (to != nullptr && to != from) ::SetFocus(to);
}

void StatusView::Impl::annotate(Id id, const GUID& property, LONG value) {
  if (!annotations) return;
  VARIANT v;
  ::VariantInit(&v);
  // The value is passed as a 32-bit integer variant.
  v.vt = VT_I4;
  v.lVal = value;
  (void)annotations->SetHwndProp(at(id), static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, property,
                                 v);
}

// The accessible name, where it differs from the shown text.
void StatusView::Impl::set_name(Id id, const std::wstring& text) {
  if (!annotations) return;
  (void)annotations->SetHwndPropStr(at(id), static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                    PROPID_ACC_NAME, text.c_str());
}

// A live region changed: screen readers read it out, without the focus going there.
void StatusView::Impl::announce(Id id) {
  ::NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, at(id), OBJID_CLIENT, CHILDID_SELF);
}

void StatusView::Impl::set_box(bool on) {
  // Kept beside the box: toggle_autostart asks for the opposite of this value.
  autostart_on = on;
  ::SendMessageW(at(kAutostart), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

// Every setter reports a change, and `changed` collects them so that layout runs once at the end.
void StatusView::Impl::render(const Status& s) {
  const PageTexts& t = *texts;
  bool changed = set_text(kVersion, filled(t.version, L"{v}", to_utf16(s.version)));
  changed |= set_text(kBadge, s.paired ? t.badgePaired : t.badgeNotPaired);
  changed |= set_text(kPairingState, s.paired ? t.paired : t.notPaired);

  const bool is_pending = pending(s);
  // Read before the visibility changes below: a code that becomes visible again with the same text
  // is still announced.
  bool new_code = is_pending && !shown_flag(at(kPendingCode));
  if (is_pending) {
    const std::wstring code = to_utf16(s.pending_code);
    // The accessible name is set only when the code's text changes.
    if (set_text(kPendingCode, code)) {
      set_name(kPendingCode, spoken_code(*texts, code));
      new_code = changed = true;
    }
    // With no known expiry the line is empty, and arrange gives it no height.
    changed |= set_text(kPendingExpiry, s.pending_expires_at != 0
                                            ? filled(t.pendingExpires, L"{time}",
                                                     local_date_time(s.pending_expires_at))
                                            : std::wstring());
  }
  changed |= set_shown(kPendingHint, is_pending);
  changed |= set_shown(kPendingCode, is_pending);
  changed |= set_shown(kPendingExpiry, is_pending);

  changed |= set_text(kSessionState, s.session_active ? t.sessionActive : t.sessionIdle);
  const wchar_t* update = update_text(t, s.update_verdict);
  // The raw verdict is shown when there is no text for it.
  changed |= set_text(kUpdateState, update ? std::wstring(update) : to_utf16(s.update_verdict));

  // Enable before disable, so a focus handed on from a button being disabled finds its target.
  const std::array<std::pair<Id, bool>, 3> rules = {
      {{kBegin, can_begin(s)}, {kUnbind, can_unbind(s)}, {kEndSession, can_end_session(s)}}};
  // After an unbind, for example, kBegin is enabled first, so the focus on kUnbind can move there
  // when kUnbind is disabled.
  for (const auto& [id, on] : rules) {
    if (on) set_enabled(id, true);
  }
  for (const auto& [id, on] : rules) {
    if (!on) set_enabled(id, false);
  }

  // The badge is drawn by the view: its colours follow the paired state.
  const bool repaint_badge = !status || status->paired != s.paired;
  // Stored before the invalidate, so that draw reads the new paired state.
  status = s;
  if (repaint_badge) ::InvalidateRect(at(kBadge), nullptr, TRUE);
  if (changed) layout();
  // A control that stops being shown (the code, after an unbind elsewhere) gives the focus on.
  if (const HWND focus = ::GetFocus();
      focus && ::GetParent(focus) == window && !shown_flag(focus)) {
    hand_focus_on(focus);
  }
  // Announced after layout, with the code in its place.
  if (new_code) announce(kPendingCode);
}

void StatusView::Impl::show_errors() {
  std::wstring text;
  // The action error comes first, then the status error, a line each, both with the prefix.
  for (const std::string* e : {&action_error, &status_error}) {
    if (e->empty()) continue;
    if (!text.empty()) text += L"\n";
    text += texts->errorPrefix + to_utf16(*e);
  }
  // Set on its own line so that the || below never skips it.
  const bool new_text = set_text(kError, text);
  const bool changed = set_shown(kError, !text.empty()) || new_text;
  if (changed) layout();
  // Only a visible, changed text is announced.
  if (changed && !text.empty()) announce(kError);
}

void StatusView::Impl::refresh() {
  // A readable reply is rendered and clears the status error; an unreadable one is recorded with
  // its text, and a failed command with its error.
  const auto reply = run_command(*commands, "cmd_status", "");
  const auto s = reply ? parse_status(*reply) : std::nullopt;
  if (s) {
    render(*s);
    status_error.clear();
  } else {
    status_error = reply ? "unreadable status: " + *reply : reply.error();
  }
  show_errors();
}

void StatusView::Impl::act(const char* name, bool (*allowed)(const Status&), Id focus_to) {
  // Without a status yet, or when the last status does not allow the action, nothing happens.
  if (!status || !allowed(*status)) return;
  const auto reply = run_command(*commands, name, "");
  const auto s = reply ? parse_status(*reply) : std::nullopt;
  if (s) {
    // focus_after holds only during this render, for a button that its own action disables.
    focus_after = focus_to;
    render(*s);
    focus_after = kAfterLast;
    // A good reply clears both errors.
    action_error.clear();
    status_error.clear();
    show_errors();
    return;
  }
  // A failed action is shown, the status is read again, and the view is scrolled to the end, where
  // the error's card is; scroll_to clamps content_height to the last position.
  action_error = reply ? "unreadable status: " + *reply : reply.error();
  show_errors();
  refresh();
  scroll_to(content_height);  // the error is the last card
}

void StatusView::Impl::toggle_autostart() {
  // A BS_CHECKBOX does not check itself on a click, so the wanted state comes from autostart_on.
  const bool wanted = !autostart_on;
  const auto now =
      run_command(*commands, "cmd_set_autostart", wanted ? R"({"on":true})" : R"({"on":false})");
  if (now) {
    // Only the reply "true" checks the box.
    set_box(*now == "true");
    action_error.clear();
  } else {
    action_error = now.error();
    // The system's registration is the only truth for the box, not the user's click.
    if (const auto on = run_command(*commands, "cmd_get_autostart", ""); on) set_box(*on == "true");
  }
  show_errors();
  if (!action_error.empty()) scroll_to(content_height);
}

void StatusView::Impl::command(int id, int code) {
  // Buttons send BN_SETFOCUS because of BS_NOTIFY; the focused one is scrolled into view.
  if (code == BN_SETFOCUS) {
    scroll_into_view(::GetDlgItem(window, id));
    return;
  }
  if (code != BN_CLICKED) return;
  switch (id) {
    case kBegin:
      // If the pressed button is disabled by its action, the focus goes to the code after
      // beginning and to Begin after unbinding.
      act("cmd_begin_pairing", can_begin, kPendingCode);
      break;
    case kUnbind:
      act("cmd_unbind", can_unbind, kBegin);
      break;
    case kEndSession:
      act("cmd_end_session", can_end_session, kAfterLast);
      break;
    case kAutostart:
      toggle_autostart();
      break;
    case kExit:
      (void)run_command(*commands, "cmd_exit_app", "");
      break;
    default:
      break;
  }
}

int StatusView::Impl::text_height(Font f, const std::wstring& text, int width) const {
  const HDC dc = ::GetDC(window);
  const HGDIOBJ old = ::SelectObject(dc, font(f));
  // Measured on the window's DC with the same wrapping flags as the statics' SS_EDITCONTROL. An
  // empty text counts as one space, so it takes one line, and the width is at least 1.
  RECT r{0, 0, std::max(width, 1), 0};
  const std::wstring measured = text.empty() ? L" " : text;
  ::DrawTextW(dc, measured.c_str(), static_cast<int>(measured.size()), &r,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
  ::SelectObject(dc, old);
  ::ReleaseDC(window, dc);
  return r.bottom - r.top;
}

SIZE StatusView::Impl::text_size(Font f, const std::wstring& text) const {
  const HDC dc = ::GetDC(window);
  const HGDIOBJ old = ::SelectObject(dc, font(f));
  SIZE size{};
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  // The height is the font's full line, whatever the glyphs.
  size.cy = metrics.tmHeight;
  ::SelectObject(dc, old);
  ::ReleaseDC(window, dc);
  return size;
}

// Where every control and card goes for a client area `width` wide.
Arrangement StatusView::Impl::arrange(int width) const {
  Arrangement out;
  const auto put = [&](Id id, int x, int y, int w, int h) {
    out.controls.push_back({at(id), RECT{x, y, x + w, y + h}});
  };

  // Header: icon, name, version and, at the right end, the badge; the version goes under the
  // name when the row is too narrow.
  const int icon = px(44);
  const int left = px(20);
  const int right = width - px(20);
  int y = px(18);
  put(kIcon, left, y, icon, icon);
  const SIZE title = text_size(Font::kTitle, window_text(at(kTitle)));
  const SIZE version = text_size(Font::kBase, window_text(at(kVersion)));
  const SIZE badge_text = text_size(Font::kBase, window_text(at(kBadge)));
  // The badge adds 10 logical pixels on each side and 4 above and below.
  const SIZE badge{badge_text.cx + px(20), badge_text.cy + px(8)};
  const int name_x = left + icon + px(12);
  put(kBadge, right - badge.cx, y + (icon - badge.cy) / 2, badge.cx, badge.cy);
  const int version_x = name_x + title.cx + px(12);
  // At 96 DPI in a width of 400, name_x is 76. A title 80 wide puts the version at 168, and a
  // version 60 wide ends with its gap at 240. That is left of a badge 70 wide at 310, so both
  // share one line.
  if (version_x + version.cx + px(12) <= right - badge.cx) {
    put(kTitle, name_x, y + (icon - title.cy) / 2, title.cx, title.cy);
    put(kVersion, version_x, y + (icon - version.cy) / 2, version.cx, version.cy);
  } else {
    // Stacked, the pair is centred together on the icon, and the version may run up to the badge.
    const int top = y + (icon - title.cy - version.cy) / 2;
    put(kTitle, name_x, top, title.cx, title.cy);
    put(kVersion, name_x, top + title.cy, std::max<int>(right - badge.cx - name_x, 0), version.cy);
  }
  // The header's bottom padding, then the main area's top padding.
  y += icon + px(6) + px(10);

  // The sections: one card each, the content inside its padding.
  const int card_x = px(16);
  // A client area under 132 logical pixels still gets a card 100 wide.
  const int card_w = std::max<int>(width - 2 * card_x, px(100));
  const int inner_x = card_x + px(16);
  const int inner_w = card_w - 2 * px(16);
  int card_top = 0;
  // A text wrapped in the card's inner width, then `gap` logical pixels below it.
  const auto paragraph = [&](Id id, Font f, int gap) {
    const int h = text_height(f, window_text(at(id)), inner_w);
    put(id, inner_x, y, inner_w, h);
    y += h + px(gap);
  };
  // Records the card's top and adds its 14-pixel padding and the heading.
  const auto open = [&](Id heading) {
    card_top = y;
    y += px(14);
    paragraph(heading, Font::kHeading, 8);
  };
  // Bottom padding, the card's box, then the 12-pixel gap to the next card.
  const auto close = [&] {
    y += px(14);
    out.cards.push_back(RECT{card_x, card_top, card_x + card_w, y});
    y += px(12);
  };
  // Buttons in a row at their natural width, wrapping like the page's rows.
  const auto row = [&](std::initializer_list<Id> ids) {
    y += px(4);
    int x = inner_x;
    int line = 0;
    for (const Id id : ids) {
      const SIZE text = text_size(Font::kBase, window_text(at(id)));
      // Buttons get 16 logical pixels of padding on each side and 7 above and below, and are never
      // wider than the card's inside.
      const int w = std::min<int>(text.cx + px(32), inner_w);
      const int h = text.cy + px(14);
      // Wraps only a button that is not first on its line and would pass the inner edge.
      if (x > inner_x && x + w > inner_x + inner_w) {
        x = inner_x;
        y += line + px(10);
        line = 0;
      }
      put(id, x, y, w, h);
      x += w + px(10);
      line = std::max(line, h);
    }
    // y ends at the bottom of the last line, with no gap.
    y += line;
  };

  open(kPairingTitle);
  paragraph(kPairingState, Font::kState, 6);
  // render sets the code's visibility before it lays out, so this follows the current status.
  if (shown_flag(at(kPendingCode))) {
    paragraph(kPendingHint, Font::kBase, 2);
    // The code's line height comes from one digit, not from its text.
    const int code = text_size(Font::kCode, L"0").cy + px(4);
    put(kPendingCode, inner_x, y, inner_w, code);
    y += code + px(2);
    // No expiry known: the empty line takes no room, as on the page.
    if (::GetWindowTextLengthW(at(kPendingExpiry)) > 0) {
      paragraph(kPendingExpiry, Font::kBase, 6);
    } else {
      // An empty expiry gets a box of no height and 4 pixels instead of a line.
      put(kPendingExpiry, inner_x, y, inner_w, 0);
      y += px(4);
    }
  }
  row({kBegin, kUnbind});
  close();

  open(kSessionTitle);
  paragraph(kSessionState, Font::kState, 6);
  row({kEndSession});
  close();

  open(kUpdateTitle);
  paragraph(kUpdateState, Font::kState, 6);
  paragraph(kUpdateHint, Font::kBase, 0);
  close();

  open(kSettingsTitle);
  {
    // The check box and its 8-pixel gap; the label wraps in the width left and is never lower than
    // 20 logical pixels.
    const int box = ::GetSystemMetricsForDpi(SM_CXMENUCHECK, dpi) + px(8);
    const int h =
        std::max(text_height(Font::kState, window_text(at(kAutostart)), inner_w - box), px(20));
    put(kAutostart, inner_x, y, inner_w, h + px(4));
    y += h + px(4) + px(6);
  }
  paragraph(kAutostartHint, Font::kBase, 4);
  row({kExit});
  // Extra room above the close hint.
  y += px(10);
  paragraph(kCloseHint, Font::kBase, 0);
  close();

  // The error's card opens with 10 pixels of padding; taking 4 back before close leaves 10 below
  // too, out of the 14 that close adds.
  if (shown_flag(at(kError))) {
    card_top = y;
    y += px(10);
    paragraph(kError, Font::kState, 0);
    y -= px(4);
    close();
    out.error_card = true;
  }
  // After the last close, y already includes the 12-pixel card gap; with 8 more, the content ends
  // 20 logical pixels below the last card.
  out.height = y + px(8);
  return out;
}

void StatusView::Impl::layout() {
  if (laying_out) return;
  laying_out = true;
  RECT client{};
  ::GetClientRect(window, &client);
  Arrangement placed = arrange(client.right);
  // A narrower area wraps more and is never shorter, so one change of the bar settles it.
  const bool need_bar = placed.height > client.bottom;
  // Showing or hiding the bar changes the client width, which decides the wrapping, so the second
  // arrange uses the new width.
  if (need_bar != scroll_bar) {
    scroll_bar = need_bar;
    ::ShowScrollBar(window, SB_VERT, need_bar ? TRUE : FALSE);
    ::GetClientRect(window, &client);
    placed = arrange(client.right);
  }
  content_height = placed.height;
  cards = placed.cards;
  error_card = placed.error_card;
  // Content 900 tall in a view 600 tall allows scroll from 0 to 300.
  scroll = std::clamp(scroll, 0, std::max(0, content_height - static_cast<int>(client.bottom)));
  if (scroll_bar) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    // A range of 0 to content_height - 1 with a page of the view's height makes the thumb's last
    // position equal to the clamp's limit.
    info.nMax = content_height - 1;
    info.nPage = static_cast<UINT>(client.bottom);
    info.nPos = scroll;
    ::SetScrollInfo(window, SB_VERT, &info, TRUE);
  }

  HDWP batch = ::BeginDeferWindowPos(static_cast<int>(placed.controls.size()));
  // Controls that are not placed, such as the hidden pending rows, keep their old positions.
  for (const Placed& p : placed.controls) {
    const RECT& r = p.rect;
    if (batch) {
      // Placed in view coordinates, shifted up by the scroll offset.
      batch = ::DeferWindowPos(batch, p.control, nullptr, r.left, r.top - scroll, r.right - r.left,
                               r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
    }
  }
  if (batch) ::EndDeferWindowPos(batch);
  // Cards and controls move together: everything is drawn again.
  ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  laying_out = false;
}

void StatusView::Impl::scroll_to(int pos) {
  RECT client{};
  ::GetClientRect(window, &client);
  const int limit = std::max(0, content_height - static_cast<int>(client.bottom));
  pos = std::clamp(pos, 0, limit);
  // An unchanged position does nothing; a new one lays everything out again, since the controls
  // are windows that move.
  if (pos == scroll) return;
  scroll = pos;
  layout();
}

void StatusView::Impl::scroll_into_view(HWND control) {
  // Only with a scroll bar. A control above or below the view is scrolled to sit 8 logical pixels
  // inside it: for one ending 20 pixels below the view's bottom, scroll grows by 20 plus 8.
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

LRESULT StatusView::Impl::colour(HDC dc, HWND control) const {
  // Colours come from the control's spec; an unknown id is treated as being on the page.
  const int id = ::GetDlgCtrlID(control);
  const auto spec =
      std::find_if(kSpecs.begin(), kSpecs.end(), [&](const ControlSpec& s) { return s.id == id; });
  const Surface surface = spec != kSpecs.end() ? spec->surface : Surface::kPage;
  const Colours c = colours_of(surface);
  const bool is_muted = spec != kSpecs.end() && spec->ink == Ink::kMuted;
  ::SetTextColor(dc, is_muted ? muted_ink(surface) : ::GetSysColor(c.text));
  ::SetBkColor(dc, ::GetSysColor(c.background));
  // A system colour brush, not created here and not deleted.
  return reinterpret_cast<LRESULT>(::GetSysColorBrush(c.background));
}

// The page's background and the cards; the controls draw themselves on top.
void StatusView::Impl::paint_background(HDC dc) const {
  RECT client{};
  ::GetClientRect(window, &client);
  ::FillRect(dc, &client, ::GetSysColorBrush(kPageColours.background));
  // RestoreDC undoes the pen and brush selections.
  const int saved = ::SaveDC(dc);
  ::SelectObject(dc, ::GetStockObject(DC_PEN));
  ::SelectObject(dc, ::GetStockObject(DC_BRUSH));
  ::SetDCBrushColor(dc, ::GetSysColor(kCardColours.background));
  const int round = px(12);
  // When error_card is set, the last card is the error's.
  for (size_t i = 0; i < cards.size(); ++i) {
    // The error's card is outlined in the text colour, so it stands out from the sections.
    const bool error = error_card && i + 1 == cards.size();
    ::SetDCPenColor(dc, ::GetSysColor(error ? kCardColours.text : COLOR_BTNSHADOW));
    const RECT& r = cards[i];
    ::RoundRect(dc, r.left, r.top - scroll, r.right, r.bottom - scroll, round, round);
  }
  ::RestoreDC(dc, saved);
}

void StatusView::Impl::draw(const DRAWITEMSTRUCT& item) const {
  const HDC dc = item.hDC;
  RECT r = item.rcItem;
  // Of the owner-drawn controls, only the code sits on a card.
  const bool on_card = item.CtlID == kPendingCode;
  const Colours c = on_card ? kCardColours : kPageColours;
  ::FillRect(dc, &r, ::GetSysColorBrush(c.background));
  const std::wstring text = window_text(item.hwndItem);
  const int saved = ::SaveDC(dc);
  ::SetBkMode(dc, TRANSPARENT);
  switch (item.CtlID) {
    case kIcon:
      if (icon) ::DrawIconEx(dc, r.left, r.top, icon, px(44), px(44), 0, nullptr, DI_NORMAL);
      break;
    case kBadge: {
      // A pill: filled in the selection colours when paired, an outline otherwise.
      const bool on = status && status->paired;
      const COLORREF muted = muted_ink(Surface::kPage);
      ::SelectObject(dc, ::GetStockObject(DC_PEN));
      ::SelectObject(dc, ::GetStockObject(DC_BRUSH));
      ::SetDCPenColor(dc, on ? ::GetSysColor(COLOR_HIGHLIGHT) : muted);
      ::SetDCBrushColor(dc, ::GetSysColor(on ? COLOR_HIGHLIGHT : c.background));
      // A corner as tall as the box gives round ends.
      const int round = r.bottom - r.top;
      ::RoundRect(dc, r.left, r.top, r.right, r.bottom, round, round);
      ::SelectObject(dc, font(Font::kBase));
      ::SetTextColor(dc, on ? ::GetSysColor(COLOR_HIGHLIGHTTEXT) : muted);
      ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      break;
    }
    case kPendingCode: {
      // The accent of the colour scheme, where it is legible for text this large.
      const COLORREF accent = ::GetSysColor(COLOR_HIGHLIGHT);
      // 3.0 is the ratio asked of large text; below it the card's text colour is used.
      const COLORREF text_colour = ::GetSysColor(c.text);
      ::SelectObject(dc, font(Font::kCode));
      ::SetTextColor(dc,
                     contrast(accent, ::GetSysColor(c.background)) >= 3.0 ? accent : text_colour);
      ::SetTextCharacterExtra(dc, px(6));
      ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      break;
    }
    default:
      break;
  }
  ::RestoreDC(dc, saved);
}

// Order matters: controls first, since make_fonts sends them their fonts and apply_static_text
// their texts; then the annotations, the switch's state, the first status read, a full layout and
// the timer.
std::unique_ptr<StatusView> StatusView::create(HWND window, CommandContext& commands) {
  auto impl = std::make_unique<Impl>();
  Impl& v = *impl;
  v.window = window;
  v.commands = &commands;
  v.texts = &user_texts();
  v.dpi = ::GetDpiForWindow(window);
  if (v.dpi == 0) v.dpi = USER_DEFAULT_SCREEN_DPI;
  v.create_controls();
  v.make_fonts();
  v.apply_static_text();
  // A new code is announced politely, an error at once.
  if (FAILED(::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IAccPropServices, reinterpret_cast<void**>(&v.annotations)))) {
    // Without the annotation service, annotate and set_name do nothing.
    v.annotations = nullptr;
  }
  v.annotate(kPendingCode, kLiveSettingProperty, kPolite);
  v.annotate(kError, kLiveSettingProperty, kAssertive);

  const auto on = run_command(commands, "cmd_get_autostart", "");
  // A failed read leaves the box unchecked.
  v.set_box(on && *on == "true");
  // Counted with the switch changes: the first status read must not take it away.
  if (!on) v.action_error = on.error();
  // refresh lays out only on changes; the explicit layout places everything once.
  v.refresh();
  v.layout();
  ::SetTimer(window, kRefreshTimer, kRefreshMs, nullptr);
  return std::unique_ptr<StatusView>(new StatusView(std::move(impl)));
}

StatusView::StatusView(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Undoes what create set up: the timer, the service, the fonts and the icon.
StatusView::~StatusView() {
  ::KillTimer(impl_->window, kRefreshTimer);
  if (impl_->annotations) impl_->annotations->Release();
  impl_->free_fonts();
  if (impl_->icon) ::DestroyIcon(impl_->icon);
}

// True means the message was handled and *result holds its answer; false leaves it to the caller.
// Size, DPI and settings messages are acted on and still return false.
bool StatusView::handle(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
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
      // Ids outside the controls' range are not the view's.
      if (id < kIcon || id >= kAfterLast) return false;
      v.command(id, HIWORD(wparam));
      return true;
    }
    case DM_GETDEFID: {
      // Enter presses the focused push button, as in a dialog.
      const HWND focus = ::GetFocus();
      const int id = focus ? ::GetDlgCtrlID(focus) : 0;
      // Only the four push buttons, and only the view's own, become the default; DC_HASDEFID marks
      // the id as valid.
      const bool push = (id == kBegin || id == kUnbind || id == kEndSession || id == kExit) &&
                        ::GetParent(focus) == v.window;
      *result = push ? MAKELRESULT(id, DC_HASDEFID) : 0;
      return true;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      const HWND control = reinterpret_cast<HWND>(lparam);
      // Only the view's own controls are coloured here.
      if (::GetParent(control) != v.window) return false;
      *result = v.colour(reinterpret_cast<HDC>(wparam), control);
      return true;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      // Only owner-drawn statics with the view's ids.
      if (item->CtlType != ODT_STATIC || item->CtlID < kIcon || item->CtlID >= kAfterLast) {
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
      // The new DPI is in the high word.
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
      // A nonzero lparam is a scroll bar control's message, not the window's bar.
      if (lparam != 0) return false;
      SCROLLINFO info{};
      info.cbSize = sizeof info;
      info.fMask = SIF_ALL;
      ::GetScrollInfo(v.window, SB_VERT, &info);
      int pos = v.scroll;
      // A line is 24 logical pixels and a page the view's height; scroll_to clamps SB_BOTTOM's
      // request.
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
      // 72 logical pixels per WHEEL_DELTA notch; a positive delta, the wheel turned away, scrolls
      // up. At 96 DPI one notch moves 72 pixels.
      v.scroll_to(v.scroll - GET_WHEEL_DELTA_WPARAM(wparam) * v.px(72) / WHEEL_DELTA);
      return true;
    case WM_ACTIVATE: {
      // The keyboard focus comes back to the control that had it, or the first one.
      if (LOWORD(wparam) == WA_INACTIVE) {
        const HWND focus = ::GetFocus();
        // Remembers which of the view's controls had the focus when the window was deactivated.
        if (focus && ::GetParent(focus) == v.window) v.saved_focus = focus;
        return false;
      }
      if (HIWORD(wparam) != 0) return false;  // minimized
      HWND target = v.saved_focus;
      // A remembered control that is disabled or hidden gives way to the first tab stop.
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
