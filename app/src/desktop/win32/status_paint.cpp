#include <algorithm>
#include <cmath>

#include "resource.h"
#include "status_view.h"

namespace kestrow::desktop {
namespace {

// The page's type sizes relative to the user's message font, in the page's proportions.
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

}  // namespace

void StatusWindow::Impl::make_fonts() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  LOGFONTW base{};
  if (::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0,
                                   static_cast<UINT>(dpi))) {
    base = metrics.lfMessageFont;
  } else {
    base.lfHeight = -MulDiv(9, dpi, 72);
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
  measuring = ::CreateCompatibleDC(nullptr);
  for (size_t i = 0; i < kFonts.size(); ++i) {
    fonts[i] = make(kFonts[i].num, kFonts[i].den, kFonts[i].weight);
  }
  for (const Row& row : kRows) {
    if (!at(row.id)) continue;  // not made yet: made with its font
    ::SendMessageW(at(row.id), WM_SETFONT, reinterpret_cast<WPARAM>(font(row.font)), FALSE);
  }

  // The mark at the new size is loaded when next drawn.
  if (icon) ::DestroyIcon(icon);
  icon = nullptr;
}

// Loaded when first drawn, not with the fonts: a start in the tray never draws it, and its size
// is not one of the icon group's, so the system scales it.
HICON StatusWindow::Impl::mark() {
  if (!icon) {
    icon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr),
                                           MAKEINTRESOURCEW(KESTROW_ICON_GROUP), IMAGE_ICON,
                                           px(kCss.mark), px(kCss.mark), LR_DEFAULTCOLOR));
  }
  return icon;
}

void StatusWindow::Impl::free_fonts() {
  if (measuring) ::DeleteDC(measuring);
  measuring = nullptr;
  for (HFONT& f : fonts) {
    if (f) ::DeleteObject(f);
    f = nullptr;
  }
}

int StatusWindow::Impl::wrapped_height(Font f, const std::wstring& text, int width) const {
  const HDC dc = measuring;
  const HGDIOBJ old = ::SelectObject(dc, font(f));
  RECT r{0, 0, std::max(width, 1), 0};
  const std::wstring measured = text.empty() ? L" " : text;
  ::DrawTextW(dc, measured.c_str(), static_cast<int>(measured.size()), &r,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
  ::SelectObject(dc, old);
  return r.bottom - r.top;
}

TextSize StatusWindow::Impl::line(Font f, const std::wstring& text) const {
  const HDC dc = measuring;
  const HGDIOBJ old = ::SelectObject(dc, font(f));
  SIZE size{};
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  size.cy = metrics.tmHeight;
  ::SelectObject(dc, old);
  return {size.cx, size.cy};
}

int StatusWindow::Impl::check_box() const {
  return ::GetSystemMetricsForDpi(SM_CXMENUCHECK, static_cast<UINT>(dpi)) + px(8);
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
  for (const Box& r : cards) {
    ::RoundRect(dc, r.left, r.top - scroll, r.right, r.bottom - scroll, round, round);
  }
  ::RestoreDC(dc, saved);
}

void StatusWindow::Impl::draw(const DRAWITEMSTRUCT& item) {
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
      if (const HICON m = mark()) {
        ::DrawIconEx(dc, r.left, r.top, m, px(kCss.mark), px(kCss.mark), 0, nullptr, DI_NORMAL);
      }
      break;
    case Kind::kBadge: {
      // A pill: filled in the selection colours when paired, an outline otherwise.
      const bool on = badge_on;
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

}  // namespace kestrow::desktop
