/*
 * Runs layout for StatusWindow::Impl. It collects each control's shown flag and text and has
 * arrange place them. If the content's height calls for the vertical scroll bar to be shown or
 * hidden, it changes the bar and places everything again at the new width. It then holds the error
 * box in view and moves all controls in one deferred batch. Before the controls exist, the boxes
 * are only stored in drafts. The scrolling methods clamp the offset and lay out again, because the
 * controls are child windows that move with the scroll.
 */
#include <algorithm>

#include "status_view.h"

namespace kestrow::desktop {
namespace {

RECT rect_of(const Box& b) { return RECT{b.left, b.top, b.right, b.bottom}; }

}  // namespace

// The controls that scroll under the held error line are cut where it is, and no others.
void StatusWindow::Impl::hold_error_in_view(Arrangement& placed, int client_height) {
  const bool error_shown = shown_flag(at(kError));
  if (error_shown) {
    placed.controls[index_of(kError)] = held_error(placed, scroll, client_height, dpi);
  }
  RECT over = rect_of(placed.controls[index_of(kError)]);
  ::OffsetRect(&over, 0, -scroll);
  for (const Row& row : kRows) {
    const size_t i = index_of(row.id);
    RECT r = rect_of(placed.controls[i]);
    ::OffsetRect(&r, 0, -scroll);
    RECT common{};
    const bool covered =
        row.kind != Kind::kError && error_shown && ::IntersectRect(&common, &r, &over) != FALSE;
    if (covered) {
      // The region is in the control's own coordinates: its whole rectangle less the part under
      // the error box, so the error shows through.
      const HRGN rest = ::CreateRectRgn(0, 0, r.right - r.left, r.bottom - r.top);
      const HRGN cut = ::CreateRectRgn(common.left - r.left, common.top - r.top,
                                       common.right - r.left, common.bottom - r.top);
      ::CombineRgn(rest, rest, cut, RGN_DIFF);
      ::DeleteObject(cut);
      ::SetWindowRgn(controls[i], rest, FALSE);  // the window owns the region now
    } else if (clipped[i]) {
      ::SetWindowRgn(controls[i], nullptr, FALSE);
    }
    // clipped remembers which controls carry a region, so a region is removed only when a clipped
    // control no longer lies under the error.
    clipped[i] = covered;
  }
}

void StatusWindow::Impl::layout() {
  // A layout started by something this one triggers returns at once.
  if (laying_out) return;
  laying_out = true;
  LayoutInput in;
  in.dpi = dpi;
  for (size_t i = 0; i < controls.size(); ++i) {
    in.shown[i] = shown_of(i);
    in.texts[i] = text_of(i);
  }
  RECT client{};
  ::GetClientRect(window, &client);
  in.width = client.right;
  Arrangement placed = arrange(in, *this);
  // A narrower area wraps more and is never shorter, so one change of the bar settles it.
  const bool need_bar = placed.height > client.bottom;
  // Showing or hiding the bar changes the client width, so everything is placed again.
  if (need_bar != scroll_bar) {
    scroll_bar = need_bar;
    ::ShowScrollBar(window, SB_VERT, need_bar ? TRUE : FALSE);
    ::GetClientRect(window, &client);
    in.width = client.right;
    placed = arrange(in, *this);
  }
  content_height = placed.height;
  cards = placed.cards;
  // Content 900 tall in a view 600 tall allows scroll from 0 to 300; content no taller than the
  // view sets it to 0.
  scroll = std::clamp(scroll, 0, std::max(0, content_height - static_cast<int>(client.bottom)));
  if (scroll_bar) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    // A range of content_height pixels with a page of the view's height makes the thumb's last
    // position content_height minus the view, the same limit as the clamp.
    info.nMax = content_height - 1;
    info.nPage = static_cast<UINT>(client.bottom);
    info.nPos = scroll;
    ::SetScrollInfo(window, SB_VERT, &info, TRUE);
  }
  if (!made()) {
    // The controls are made where this first layout puts them.
    for (size_t i = 0; i < controls.size(); ++i) drafts[i].box = placed.controls[i];
    laying_out = false;
    return;
  }
  hold_error_in_view(placed, client.bottom);

  HDWP batch = ::BeginDeferWindowPos(kControlCount);
  for (size_t i = 0; i < controls.size() && batch; ++i) {
    const Box& r = placed.controls[i];
    // A hidden control with an empty box is not moved; a shown one is moved even with an empty
    // box.
    if (r.empty() && !shown_flag(controls[i])) continue;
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

// Only with a scroll bar: a control above or below the view is scrolled to sit 8 logical pixels
// inside it.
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

void StatusWindow::Impl::scroll_by_bar(WORD request) {
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  ::GetScrollInfo(window, SB_VERT, &info);
  int pos = scroll;
  // A line is 24 logical pixels and a page the view's height; SB_BOTTOM asks for content_height,
  // which scroll_to clamps to the last position.
  const int line = px(24);
  switch (request) {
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
      pos = content_height;
      break;
    default:
      break;
  }
  scroll_to(pos);
}

}  // namespace kestrow::desktop
