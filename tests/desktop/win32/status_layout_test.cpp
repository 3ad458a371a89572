// The Windows window's layout as a function of measured texts, and its metrics against
// ui/styles.css, which they are taken from.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "win32/status_layout.h"

#ifndef KESTROW_STYLES
#error "KESTROW_STYLES names ui/styles.css"
#endif

namespace kestrow::desktop {
namespace {

// The `index`th value of `property` in the rule for `selector`, in pixels (-1: none).
int css_pixels(const std::string& css, const std::string& selector, const std::string& property,
               size_t index) {
  // The rule has to start a line and be followed by " {", so a selector such as "header" does not
  // match "header .mark"; the property is then looked for only between that brace and the rule's
  // first closing brace.
  const size_t rule = css.find("\n" + selector + " {");
  if (rule == std::string::npos) return -1;
  const size_t end = css.find('}', rule);
  const size_t at = css.find("  " + property + ":", rule);
  if (at == std::string::npos || at > end) return -1;
  // Skips the two spaces, the property name and the colon, so that for "  padding: 20px 24px;" the
  // text read is " 20px 24px".
  const size_t start = at + property.size() + 3;
  std::istringstream values(css.substr(start, css.find(';', at) - start));
  std::vector<std::string> words;
  for (std::string w; values >> w;) words.push_back(w);
  // A missing word or one in another unit (such as "1rem" or "auto") gives -1, while stoi reads
  // the leading digits, so index 1 of the example above yields 24.
  if (index >= words.size() || !words[index].ends_with("px")) return -1;
  return std::stoi(words[index]);
}

TEST(StatusLayout, MetricsAreTheStylesheetsOwn) {
  std::ifstream file(KESTROW_STYLES);
  ASSERT_TRUE(file) << KESTROW_STYLES;
  std::ostringstream text;
  text << '\n' << file.rdbuf();  // a rule at the top starts a line too
  const std::string css = text.str();
  struct Case {
    int value;
    const char* selector;
    const char* property;
    size_t index;
  };
  // Each case pairs a layout constant with the word of a CSS value it must equal, by position, so
  // a padding of "top side bottom" is checked one word at a time.
  const Case cases[] = {
      {kCss.header_top, "header", "padding", 0},
      {kCss.header_side, "header", "padding", 1},
      {kCss.header_bottom, "header", "padding", 2},
      {kCss.header_gap, "header", "gap", 0},
      {kCss.mark, "header .mark", "width", 0},
      {kCss.mark, "header .mark", "height", 0},
      {kCss.badge_padding_y, ".badge", "padding", 0},
      {kCss.badge_padding_x, ".badge", "padding", 1},
      {kCss.main_top, "main", "padding", 0},
      {kCss.main_side, "main", "padding", 1},
      {kCss.main_bottom, "main", "padding", 2},
      {kCss.card_gap, "main", "gap", 0},
      {kCss.card_padding_y, ".card", "padding", 0},
      {kCss.card_padding_x, ".card", "padding", 1},
      {kCss.card_radius, ".card", "border-radius", 0},
      {kGaps.heading, ".card h2", "margin", 2},
      {kCss.row_gap, ".row", "gap", 0},
      {kCss.row_top, ".row", "margin-top", 0},
      {kCss.button_padding_y, "button", "padding", 0},
      {kCss.button_padding_x, "button", "padding", 1},
      {kCss.switch_box, ".switch-row input", "width", 0},
      {kCss.error_padding_y, ".error", "padding", 0},
      {kCss.error_padding_x, ".error", "padding", 1},
      {kCss.error_radius, ".error", "border-radius", 0},
      {kCss.error_bottom, ".error", "bottom", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.selector) + " " + c.property);
    // A -1 here means the selector, the property or a pixel value at that index was not found in
    // the stylesheet.
    EXPECT_EQ(c.value, css_pixels(css, c.selector, c.property, c.index));
  }
}

// Every character 8 pixels wide, every line 16 high (scaled with the DPI as a font would be).
class FixedMeasure : public TextMeasure {
 public:
  explicit FixedMeasure(int dpi) : dpi_(dpi) {}
  TextSize line(Font, const std::wstring& text) const override {
    return {static_cast<int>(text.size()) * scaled(8, dpi_), scaled(16, dpi_)};
  }
  // The line count is the measured width divided by the width given, rounded up: 13 characters at
  // 96 DPI are 104 pixels, so a width of 50 gives 3 lines, 48 high. An empty text is counted as
  // one pixel wide and so still takes one line.
  int wrapped_height(Font font, const std::wstring& text, int width) const override {
    const int w = std::max(line(font, text).width, 1);
    return ((w + width - 1) / std::max(width, 1)) * scaled(16, dpi_);
  }
  int check_box() const override { return scaled(20, dpi_); }

 private:
  int dpi_;
};

// Shows every row that is neither nested within another nor the error box; mark rows get no text
// and the rest a filler, with the two pairing buttons given their real labels so their widths are
// those of the window.
LayoutInput unpaired(int width, int dpi = kBaseDpi) {
  LayoutInput in;
  in.width = width;
  in.dpi = dpi;
  for (const Row& row : kRows) {
    const size_t i = index_of(row.id);
    in.shown[i] = !row.within && row.kind != Kind::kError;
    in.texts[i] = row.kind == Kind::kMark ? L"" : L"Some text";
  }
  in.texts[index_of(kBegin)] = L"Start pairing";
  in.texts[index_of(kUnbind)] = L"Unbind this computer";
  return in;
}

// Controls are stored by the row's index, so a row that is not shown still has a box, and an empty
// one.
const Box& box(const Arrangement& a, Id id) { return a.controls[index_of(id)]; }

TEST(StatusLayout, CardsHoldTheirControlsInReadingOrderAndHiddenOnesTakeNoRoom) {
  for (const int dpi : {96, 144, 192}) {
    SCOPED_TRACE(dpi);
    const FixedMeasure measure(dpi);
    const Arrangement a = arrange(unpaired(scaled(520, dpi), dpi), measure);
    ASSERT_EQ(a.cards.size(), 4u);
    EXPECT_EQ(a.cards[0].left, scaled(kCss.main_side, dpi));
    // Reading order is checked by requiring each control to start no higher than the bottom of the
    // one before it, across card boundaries too.
    int below = 0;  // the bottom of the last control of the cards
    size_t card = 0;
    for (const Row& row : kRows) {
      const Box& b = box(a, row.id);
      if (row.within || row.kind == Kind::kError) {
        EXPECT_TRUE(b.empty()) << static_cast<int>(row.id);
        continue;
      }
      if (row.card == Card::kHeader) continue;
      // Card values after kHeader count from 1, so the first card is cards[0].
      card = static_cast<size_t>(row.card) - 1;
      const Box& c = a.cards[card];
      EXPECT_GE(b.left, c.left + scaled(kCss.card_padding_x, dpi));
      EXPECT_LE(b.right, c.right - scaled(kCss.card_padding_x, dpi));
      EXPECT_GE(b.top, c.top + scaled(kCss.card_padding_y, dpi));
      EXPECT_LE(b.bottom, c.bottom - scaled(kCss.card_padding_y, dpi));
      // At this width Unbind sits on the same row as Start pairing, so its top equals that
      // button's top rather than following its bottom.
      if (row.id != kUnbind) {
        EXPECT_GE(b.top, below) << static_cast<int>(row.id);
      }
      below = b.bottom;
    }
    for (size_t i = 1; i < a.cards.size(); ++i) {
      EXPECT_EQ(a.cards[i].top, a.cards[i - 1].bottom + scaled(kCss.card_gap, dpi));
    }
    EXPECT_EQ(a.height, a.cards.back().bottom + scaled(kCss.main_bottom, dpi));
    // A row of buttons starts the row's margin below the text over it.
    EXPECT_EQ(box(a, kBegin).top,
              box(a, kPairingState).bottom + scaled(kGaps.line + kCss.row_top, dpi));
    // A button is one measured line, 16 pixels at 96 DPI, plus its vertical padding above and
    // below.
    EXPECT_EQ(box(a, kBegin).bottom - box(a, kBegin).top,
              scaled(16, dpi) + 2 * scaled(kCss.button_padding_y, dpi));
  }
}

TEST(StatusLayout, ButtonsAndTheHeaderWrapWhenNarrow) {
  const FixedMeasure measure(kBaseDpi);
  const Arrangement wide = arrange(unpaired(520), measure);
  EXPECT_EQ(box(wide, kUnbind).top, box(wide, kBegin).top);
  EXPECT_EQ(box(wide, kUnbind).left, box(wide, kBegin).right + kCss.row_gap);
  EXPECT_EQ(box(wide, kVersion).top < box(wide, kTitle).bottom, true);

  // At 260 pixels the two labels, 104 and 160 pixels wide before padding, no longer fit side by
  // side, so Unbind moves under Start pairing and the layout grows taller.
  const Arrangement narrow = arrange(unpaired(260), measure);
  EXPECT_EQ(box(narrow, kUnbind).left, box(narrow, kBegin).left);
  EXPECT_EQ(box(narrow, kUnbind).top, box(narrow, kBegin).bottom + kCss.row_gap);
  // The version goes under the name.
  EXPECT_EQ(box(narrow, kVersion).top, box(narrow, kTitle).bottom);
  EXPECT_GT(narrow.height, wide.height);
}

TEST(StatusLayout, TheErrorBoxFollowsTheCardsAndIsHeldInViewOverThem) {
  const FixedMeasure measure(kBaseDpi);
  LayoutInput in = unpaired(520);
  in.shown[index_of(kError)] = true;
  in.texts[index_of(kError)] = L"Something went wrong: bridge closed";
  const Arrangement a = arrange(in, measure);
  const Box& error = box(a, kError);
  EXPECT_EQ(error.top, a.cards.back().bottom + kCss.card_gap);
  EXPECT_EQ(error.bottom - error.top, 16 + 2 * kCss.error_padding_y);
  // In view: where it is. Below the view: at its bottom, however far it is scrolled.
  const Box kept = held_error(a, 0, a.height, kBaseDpi);
  EXPECT_EQ(kept.top, error.top);
  // With a 300-pixel view the error lies below it, so at both scroll offsets its bottom, taken
  // relative to the view, stays error_bottom above the view's lower edge and its height is kept.
  for (const int scroll : {0, 40}) {
    const Box held = held_error(a, scroll, 300, kBaseDpi);
    EXPECT_EQ(held.bottom - scroll, 300 - kCss.error_bottom);
    EXPECT_EQ(held.bottom - held.top, error.bottom - error.top);
  }
}

}  // namespace
}  // namespace kestrow::desktop
