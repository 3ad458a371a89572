// The Win32 window's view of the page, shared by the window's files: the page's elements as
// native controls (status_window.cpp), placed and scrolled (status_placement.cpp), painted
// (status_paint.cpp) and read out (status_access.cpp).
#pragma once

#include <windows.h>

#include <oleacc.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page/page_presenter.h"
#include "status_layout.h"
#include "status_window.h"

namespace kestrow::desktop {

std::wstring window_text(HWND control);
// The control's own visibility, whether or not the window is shown yet.
bool shown_flag(HWND control);

struct StatusWindow::Impl final : PageView, TextMeasure {
  HWND window = nullptr;
  std::optional<PagePresenter> presenter;
  const Utf8PageTexts* texts = nullptr;
  std::array<HWND, kControlCount> controls{};
  // What each control is to show when it is made: the first status is put in before the
  // controls exist, so that each is made once, as it will be shown, and laid out once.
  struct Draft {
    std::wstring text;
    bool shown = true;
    bool enabled = true;
    bool on = false;
    Box box;  // where the first layout puts it
  };
  std::array<Draft, kControlCount> drafts{};
  std::array<bool, kControlCount> clipped{};  // covered in part by the held error line

  int dpi = kBaseDpi;
  std::array<HFONT, 5> fonts{};
  HDC measuring = nullptr;  // texts are measured here, not in a window DC fetched each time
  HICON icon = nullptr;

  bool badge_on = false;  // drawn in the paired colours
  bool dirty = false;     // a text or a control's visibility changed since the last layout
  bool scroll_bar = false;
  int scroll = 0;
  int content_height = 0;
  std::vector<Box> cards;  // in content coordinates
  bool laying_out = false;
  HWND saved_focus = nullptr;
  // The system's accessibility annotations, where it offers them, from the first time an
  // assistive technology asks; the spoken names given so far, to annotate with then.
  bool annotations_started = false;
  IAccPropServices* annotations = nullptr;
  std::map<Id, std::wstring> names;

  HWND at(Id id) const { return controls[index_of(id)]; }
  Draft& draft(Id id) { return drafts[index_of(id)]; }
  bool made() const { return controls[0] != nullptr; }
  int px(int logical) const { return scaled(logical, dpi); }
  HFONT font(Font f) const { return fonts[static_cast<size_t>(f)]; }
  const Row* row_showing(PageElement element) const;

  // The controls and the page's view over them (status_window.cpp).
  void draft_controls();
  void create_controls();
  std::wstring text_of(size_t i) const;
  bool shown_of(size_t i) const;
  bool set_text(Id id, const std::wstring& text);
  bool set_shown(Id id, bool shown);
  void set_text(PageElement element, std::string_view text) override;
  void set_spoken(PageElement element, std::string_view name) override;
  void set_shown(PageElement element, bool shown) override;
  void set_enabled(PageElement element, bool enabled) override;
  void set_on(PageElement element, bool on) override;
  void focus(PageElement element) override;
  std::optional<PageElement> focused() const override;
  void announce(PageElement element) override;
  void settle() override;
  void command(int id, int code);
  bool keep_focus(WPARAM activation);

  // Fonts, measures, colours and drawing (status_paint.cpp).
  void make_fonts();
  void free_fonts();
  TextSize line(Font font, const std::wstring& text) const override;
  int wrapped_height(Font font, const std::wstring& text, int width) const override;
  int check_box() const override;
  LRESULT colour(HDC dc, HWND control) const;
  void paint_background(HDC dc) const;
  void draw(const DRAWITEMSTRUCT& item);
  HICON mark();

  // What screen readers are told beyond the controls' own (status_access.cpp).
  void start_annotations();
  void stop_annotations();
  void set_name(Id id, const std::wstring& text);

  // Placing and scrolling (status_placement.cpp).
  void layout();
  void hold_error_in_view(Arrangement& placed, int client_height);
  void scroll_to(int pos);
  void scroll_into_view(HWND control);
  void scroll_by_bar(WORD request);
};

}  // namespace kestrow::desktop
