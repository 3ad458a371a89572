/*
 * Turns a LayoutInput and a TextMeasure into an Arrangement. Placer places the header controls
 * first, then walks kRows in order. It opens a card when a shown row belongs to a card other than
 * the one being filled, and closes it, with its padding and gap, on the next change or at the end.
 * Consecutive button rows share one wrapping row, and the error row gets a box of its own outside
 * any card. held_error later moves that box up so that it stays in view.
 */
#include "status_layout.h"

#include <algorithm>

namespace kestrow::desktop {
namespace {

class Placer {
 public:
  Placer(const LayoutInput& in, const TextMeasure& measure) : in_(in), measure_(measure) {}

  Arrangement run() {
    int y = header();
    const int card_x = px(kCss.main_side);
    // Cards never get narrower than kNarrowestCard. At the base DPI a width of 300 gives card_x
    // 16, card_w 268, inner_x 32 and inner_w 236.
    const int card_w = std::max<int>(in_.width - 2 * card_x, px(kNarrowestCard));
    const int inner_x = card_x + px(kCss.card_padding_x);
    const int inner_w = card_w - 2 * px(kCss.card_padding_x);
    Card open = Card::kHeader;  // the card being filled; the header's: none
    int card_top = 0;
    // Does nothing when no card is open, so it can be called on every change of card and once more
    // at the end.
    const auto close = [&] {
      if (open == Card::kHeader) return;
      y += px(kCss.card_padding_y);
      out_.cards.push_back(Box{card_x, card_top, card_x + card_w, y});
      y += px(kCss.card_gap);
      open = Card::kHeader;
    };

    for (size_t i = 0; i < kRows.size(); ++i) {
      const Row& row = kRows[i];
      // header() has already placed the header rows; a hidden row keeps the empty box it started
      // with.
      if (row.card == Card::kHeader || !in_.shown[i]) continue;
      if (open != row.card) {
        close();
        // The error row opens no card: open stays kHeader, so the next close adds nothing for it.
        if (row.kind != Kind::kError) {
          open = row.card;
          card_top = y;
          y += px(kCss.card_padding_y);
        }
      }
      const std::wstring& text = in_.texts[i];
      switch (row.kind) {
        case Kind::kCode: {
          // The height comes from one digit's line, not from the code's text, so a new code does
          // not move anything below it.
          const int h = measure_.line(row.font, L"0").height + px(kCodeLeading);
          put(row.id, inner_x, y, inner_w, h);
          y += h;
          break;
        }
        case Kind::kSwitch: {
          const int box = measure_.check_box();
          const int h = std::max(measure_.wrapped_height(row.font, text, inner_w - box),
                                 px(kCss.switch_box)) +
                        px(kSwitchLeading);
          put(row.id, inner_x, y, inner_w, h);
          y += h;
          break;
        }
        case Kind::kButton: {
          // This button and the ones after it in a row at their natural width, wrapping like
          // the page's rows.
          y += px(kCss.row_top);
          int x = inner_x;
          int line = 0;
          // Takes every button row that follows, advancing i. The --i below steps back to the last
          // of them, so the loop's ++i lands on the next row; that row's gap is added here, not at
          // the loop's end.
          for (; i < kRows.size() && kRows[i].kind == Kind::kButton; ++i) {
            const TextSize size = measure_.line(kRows[i].font, in_.texts[i]);
            const int w = std::min<int>(size.width + 2 * px(kCss.button_padding_x), inner_w);
            const int h = size.height + 2 * px(kCss.button_padding_y);
            // A button wraps only when it is not first on its line and would pass the inner edge.
            // With inner_w 236, buttons 120 and 130 wide put the second at x 162; 162 + 130 > 268,
            // so it goes under.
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
          const int h = measure_.wrapped_height(row.font, text, card_w - 2 * pad_x) +
                        2 * px(kCss.error_padding_y);
          put(row.id, card_x, y, card_w, h);
          // Followed by card_gap like a closed card, which the total height takes off again.
          y += h + px(kCss.card_gap);
          continue;
        }
        default: {
          // No expiry known: the empty line takes no room, as on the page.
          const int h = text.empty() ? 0 : measure_.wrapped_height(row.font, text, inner_w);
          put(row.id, inner_x, y, inner_w, h);
          y += h;
          break;
        }
      }
      y += px(row.gap);
    }
    close();
    // The last card or error box leaves a trailing card_gap, which the main area's bottom padding
    // replaces.
    out_.height = y - px(kCss.card_gap) + px(kCss.main_bottom);
    return std::move(out_);
  }

 private:
  int px(int logical) const { return scaled(logical, in_.dpi); }
  const std::wstring& text(Id id) const { return in_.texts[index_of(id)]; }

  void put(Id id, int x, int y, int w, int h) {
    out_.controls[index_of(id)] = Box{x, y, x + w, y + h};
  }

  // The mark, the name, the version and, at the right end, the badge; the version goes under
  // the name when the row is too narrow. The height it takes.
  int header() {
    const int mark = px(kCss.mark);
    const int left = px(kCss.header_side);
    const int right = in_.width - px(kCss.header_side);
    const int gap = px(kCss.header_gap);
    const int y = px(kCss.header_top);
    put(kIcon, left, y, mark, mark);
    const TextSize title = measure_.line(Font::kTitle, text(kTitle));
    const TextSize version = measure_.line(Font::kBase, text(kVersion));
    const TextSize badge_text = measure_.line(Font::kBase, text(kBadge));
    const TextSize badge{badge_text.width + 2 * px(kCss.badge_padding_x),
                         badge_text.height + 2 * px(kCss.badge_padding_y)};
    const int name_x = left + mark + gap;
    put(kBadge, right - badge.width, y + (mark - badge.height) / 2, badge.width, badge.height);
    const int version_x = name_x + title.width + gap;
    // Name and version share one line when the version plus a gap ends left of the badge;
    // otherwise they are stacked and centred together on the mark.
    if (version_x + version.width + gap <= right - badge.width) {
      put(kTitle, name_x, y + (mark - title.height) / 2, title.width, title.height);
      put(kVersion, version_x, y + (mark - version.height) / 2, version.width, version.height);
    } else {
      const int top = y + (mark - title.height - version.height) / 2;
      put(kTitle, name_x, top, title.width, title.height);
      put(kVersion, name_x, top + title.height, std::max<int>(right - badge.width - name_x, 0),
          version.height);
    }
    return y + mark + px(kCss.header_bottom) + px(kCss.main_top);
  }

  const LayoutInput& in_;
  const TextMeasure& measure_;
  Arrangement out_;
};

}  // namespace

Arrangement arrange(const LayoutInput& in, const TextMeasure& measure) {
  return Placer(in, measure).run();
}

// held is the top, in view coordinates, that puts the box's bottom error_bottom above the view's
// bottom. With a view 600 tall, error_bottom 12 at the base DPI and a box 50 tall, held is 538. A
// box at content top 1000 with scroll 0 moves up by 462; a box already above that line stays.
Box held_error(const Arrangement& placed, int scroll, int client_height, int dpi) {
  Box error = placed.controls[index_of(kError)];
  const int held = client_height - scaled(kCss.error_bottom, dpi) - (error.bottom - error.top);
  if (error.top - scroll > held) {
    const int by = held - (error.top - scroll);
    error.top += by;
    error.bottom += by;
  }
  return error;
}

}  // namespace kestrow::desktop
