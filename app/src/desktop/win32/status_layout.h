// Where the window's controls and the cards behind them go: a pure function of the client
// width, the DPI, which controls are shown and what the texts measure. Free of Windows headers,
// so that it is tested anywhere.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "dpi.h"
#include "status_elements.h"

namespace kestrow::desktop {

// Logical pixels at `dpi`, rounded to the nearest device pixel.
constexpr int scaled(int logical, int dpi) {
  const long long n = static_cast<long long>(logical) * dpi;
  return static_cast<int>(n >= 0 ? (n + kBaseDpi / 2) / kBaseDpi : (n - kBaseDpi / 2) / kBaseDpi);
}

// The page's geometry in logical pixels, each from the styles.css rule named beside it; a test
// holds them to ui/styles.css.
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
  int row_top = 10;           // .row { margin-top: 10px }
  int button_padding_x = 16;  // button { padding: 8px 16px }
  int button_padding_y = 8;   // button { padding: 8px 16px }
  int switch_box = 20;        // .switch-row input { width: 20px; height: 20px }
  int error_padding_y = 10;   // .error { padding: 10px 12px }
  int error_padding_x = 12;   // .error { padding: 10px 12px }
  int error_radius = 10;      // .error { border-radius: 10px }
  int error_bottom = 12;      // .error { position: sticky; bottom: 12px }
};
inline constexpr Metrics kCss{};
// The code's line a little over its glyphs, the switch's a little apart from the hint under it,
// and the narrowest a card gets.
inline constexpr int kCodeLeading = 4;
inline constexpr int kSwitchLeading = 4;
inline constexpr int kNarrowestCard = 100;

struct Box {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
};

struct TextSize {
  int width = 0;
  int height = 0;
};

// What the texts measure in the window's fonts, in device pixels.
class TextMeasure {
 public:
  virtual ~TextMeasure() = default;
  // One line of `text`; the height is the font's line.
  virtual TextSize line(Font font, const std::wstring& text) const = 0;
  // `text` wrapped at `width`, as the control shows it (an empty text takes one line).
  virtual int wrapped_height(Font font, const std::wstring& text, int width) const = 0;
  // The check box of a switch, with its gap to the text.
  virtual int check_box() const = 0;
};

struct LayoutInput {
  int width = 0;  // the client area's
  int dpi = kBaseDpi;
  std::array<bool, kControlCount> shown{};
  std::array<std::wstring, kControlCount> texts{};
};

// Where the controls and the cards behind them go, top at 0.
struct Arrangement {
  std::array<Box, kControlCount> controls{};  // empty for a hidden control
  std::vector<Box> cards;
  int height = 0;
};

// The header, then one card per section with the section's shown controls inside its padding,
// then the error box.
Arrangement arrange(const LayoutInput& in, const TextMeasure& measure);

// The error box keeps its place after the cards, but while that is below the view it is held
// at the view's bottom, over the content that scrolls under it: where it is drawn, in content
// coordinates.
Box held_error(const Arrangement& placed, int scroll, int client_height, int dpi);

}  // namespace kestrow::desktop
