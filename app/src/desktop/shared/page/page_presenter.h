// The status page's behaviour, written once for every native window: what each press, poll and
// switch change does to the elements, where the focus goes and what is announced. The window
// only shows what it is told through `PageView`; ui/app.js follows the same rules, and one table
// of cases holds the three together.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "page/page_element.h"
#include "page/page_language.h"
#include "page/page_model.h"
#include "result.h"
#include "runtime/web_state.h"

namespace kestrow::desktop {

struct CommandContext;

// A window's elements as the presenter changes them. Texts are UTF-8.
class PageView {
 public:
  virtual ~PageView() = default;
  virtual void set_text(PageElement element, std::string_view text) = 0;
  // The name a screen reader says, where it is not the shown text.
  virtual void set_spoken(PageElement element, std::string_view name) = 0;
  virtual void set_shown(PageElement element, bool shown) = 0;
  virtual void set_enabled(PageElement element, bool enabled) = 0;
  // The badge's paired colours, the switch's tick.
  virtual void set_on(PageElement element, bool on) = 0;
  virtual void focus(PageElement element) = 0;
  // The element of the page that has the keyboard focus, if one has.
  virtual std::optional<PageElement> focused() const = 0;
  // Tells the screen reader the element's new content without moving the focus.
  virtual void announce(PageElement element) = 0;
  // The changes of one step are all made: the window lays itself out once.
  virtual void settle() {}
};

// The seven commands as the page calls them.
struct PageCommands {
  std::function<Result<StatusView>()> status;
  std::function<Result<StatusView>()> begin_pairing;
  std::function<Result<StatusView>()> unbind;
  std::function<Result<StatusView>()> end_session;
  std::function<Result<bool>()> get_autostart;
  std::function<Result<bool>(bool on)> set_autostart;
  std::function<void()> exit_app;
};

// The commands over the desktop's command context; `ctx` outlives them.
PageCommands page_commands(CommandContext& ctx);

// The code as a screen reader should say it: the language's label with the code character by
// character ("Pairing code 1 9 4 0 6 5"), so that it is not read as one large number.
std::string spoken_code(const Utf8PageTexts& texts, std::string_view code);

class PagePresenter {
 public:
  // The status is read again this often, whether the window is shown or hidden.
  static constexpr std::chrono::milliseconds kPollInterval{2000};

  PagePresenter(PageView& view, PageCommands commands, PageLanguage language,
                LocalTimeFormat local_time);

  // The fixed labels, the switch's first read and the first status read.
  void start();
  // The poll.
  void refresh();
  // A click, or Space or Enter, on one of the page's controls.
  void press(PageElement control);

  const Utf8PageTexts& texts() const { return *texts_; }
  bool badge_on() const { return page_ && page_->badge_on; }

 private:
  struct Shown {
    bool shown = true;
    bool enabled = true;
  };

  void show(const PageModel& next, std::optional<PageElement> pressed);
  void show_errors(bool announce);
  void act(const std::function<Result<StatusView>()>& run, PageElement button);
  void toggle_switch();
  void set_enabled(PageElement element, bool enabled);
  void set_shown(PageElement element, bool shown);
  bool usable(PageElement element) const;
  std::optional<PageElement> control_after(PageElement element) const;
  Shown& state(PageElement element) { return state_[static_cast<size_t>(element)]; }
  const Shown& state(PageElement element) const { return state_[static_cast<size_t>(element)]; }

  PageView& view_;
  PageCommands commands_;
  const Utf8PageTexts* texts_;
  LocalTimeFormat local_time_;
  std::optional<PageModel> page_;  // the last one shown
  std::string code_;               // the code last shown
  bool switch_on_ = false;
  ErrorLine errors_;
  std::string error_text_;  // the line last shown
  std::array<Shown, kPageElementIds.size()> state_{};
};

}  // namespace kestrow::desktop
