#include "page/page_presenter.h"

#include <utility>
#include <vector>

#include "commands.h"

namespace kestrow::desktop {
namespace {

using enum PageElement;

// The controls the focus can be handed on to, in page order.
constexpr PageElement kControls[] = {kBtnBegin, kBtnUnbind, kBtnEndSession, kChkAutostart,
                                     kBtnExit};

// Where the focus goes when an action's button disables itself: what the person needs next
// (the next usable control when that is not there).
std::optional<PageElement> focus_next(PageElement button) {
  switch (button) {
    case kBtnBegin:
      return kPendingCode;
    case kBtnUnbind:
      return kBtnBegin;
    default:
      return std::nullopt;
  }
}

std::optional<std::string> error_of(const auto& result) {
  return result ? std::nullopt : std::optional<std::string>(result.error());
}

}  // namespace

PageCommands page_commands(CommandContext& ctx) {
  return {
      .status = [&ctx] { return cmd_status(ctx); },
      .begin_pairing = [&ctx] { return cmd_begin_pairing(ctx); },
      .unbind = [&ctx] { return cmd_unbind(ctx); },
      .end_session = [&ctx] { return cmd_end_session(ctx); },
      .get_autostart = [&ctx] { return cmd_get_autostart(ctx); },
      .set_autostart = [&ctx](bool on) { return cmd_set_autostart(ctx, on); },
      .exit_app = [&ctx] { cmd_exit_app(ctx); },
  };
}

std::string spoken_code(const Utf8PageTexts& texts, std::string_view code) {
  std::string spaced;
  for (const char c : code) {
    // A space before each character's first byte, never inside one.
    const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
    if (!spaced.empty() && !continuation) spaced += ' ';
    spaced += c;
  }
  return filled(texts.codeLabel, "{code}", spaced);
}

PagePresenter::PagePresenter(PageView& view, PageCommands commands, PageLanguage language,
                             LocalTimeFormat local_time)
    : view_(view),
      commands_(std::move(commands)),
      texts_(&page_texts(language)),
      local_time_(std::move(local_time)) {}

void PagePresenter::start() {
  view_.set_text(kBtnBegin, texts_->begin);
  view_.set_text(kBtnUnbind, texts_->unbind);
  view_.set_text(kBtnEndSession, texts_->endSession);
  view_.set_text(kBtnExit, texts_->exit);
  set_shown(kPendingBox, false);
  set_shown(kErrorBox, false);
  // Nothing to act on before the first status has been read.
  for (const PageElement button : {kBtnBegin, kBtnUnbind, kBtnEndSession}) {
    set_enabled(button, false);
  }

  const Result<bool> on = commands_.get_autostart();
  switch_on_ = on && *on;
  view_.set_on(kChkAutostart, switch_on_);
  // Counted with the switch changes: the first status read must not take it away.
  errors_.switch_change(error_of(on));
  show_errors(!on);
  refresh();
}

void PagePresenter::refresh() {
  const Result<StatusView> status = commands_.status();
  if (status) show(page_model(*status, *texts_, local_time_), std::nullopt);
  const std::string before = errors_.status_error();
  errors_.status_read(error_of(status));
  // A poll that fails again the same way announces nothing.
  show_errors(!errors_.status_error().empty() && errors_.status_error() != before);
}

void PagePresenter::press(PageElement control) {
  switch (control) {
    case kBtnBegin:
      act(commands_.begin_pairing, control);
      break;
    case kBtnUnbind:
      act(commands_.unbind, control);
      break;
    case kBtnEndSession:
      act(commands_.end_session, control);
      break;
    case kChkAutostart:
      toggle_switch();
      break;
    case kBtnExit:
      commands_.exit_app();
      break;
    default:
      break;
  }
}

// A press can reach a disabled button (a click posted by another program): the rule is asked
// again here.
void PagePresenter::act(const std::function<Result<StatusView>()>& run, PageElement button) {
  if (!page_ || !usable(button)) return;
  const Result<StatusView> status = run();
  errors_.action(error_of(status));
  if (status) {
    show(page_model(*status, *texts_, local_time_), button);
    show_errors(false);
    return;
  }
  // Announced even when it is the error already shown: the person has just acted.
  show_errors(true);
  refresh();
}

void PagePresenter::toggle_switch() {
  const Result<bool> now = commands_.set_autostart(!switch_on_);
  errors_.switch_change(error_of(now));
  if (now) {
    switch_on_ = *now;
    view_.set_on(kChkAutostart, switch_on_);
  } else if (const Result<bool> on = commands_.get_autostart(); on) {
    // The system's registration is the only truth for the box, not the user's click.
    switch_on_ = *on;
    view_.set_on(kChkAutostart, switch_on_);
  }
  show_errors(!now);
}

void PagePresenter::show(const PageModel& next, std::optional<PageElement> pressed) {
  const std::optional<PageElement> focus = view_.focused();
  view_.set_text(kVersion, next.version);
  view_.set_text(kPairBadge, next.badge);
  view_.set_on(kPairBadge, next.badge_on);
  view_.set_text(kPairingState, next.pairing_state);
  view_.set_text(kSessionState, next.session_state);
  view_.set_text(kUpdateState, next.update_state);

  // Without a code the box's texts keep what they showed last, hidden.
  bool new_code = false;
  if (next.pending) {
    new_code = !state(kPendingBox).shown || next.pending->code != code_;
    if (next.pending->code != code_) {
      code_ = next.pending->code;
      view_.set_text(kPendingCode, code_);
      view_.set_spoken(kPendingCode, spoken_code(*texts_, code_));
    }
    view_.set_text(kPendingExpiry, next.pending->expiry);
  }

  // What is shown or enabled now comes first, what goes after the focus has been handed on: a
  // control that is disabled or hidden while it has the focus would drop it.
  const std::pair<PageElement, bool> enabled[] = {{kBtnBegin, next.begin_enabled},
                                                  {kBtnUnbind, next.unbind_enabled},
                                                  {kBtnEndSession, next.end_session_enabled}};
  if (next.pending) set_shown(kPendingBox, true);
  for (const auto& [button, on] : enabled) {
    if (on) set_enabled(button, true);
  }
  std::vector<PageElement> going;
  if (!next.pending && state(kPendingBox).shown) {
    going.push_back(kPendingBox);
    state(kPendingBox).shown = false;
    // A window may empty what it hides: a code shown again is given again.
    code_.clear();
  }
  for (const auto& [button, on] : enabled) {
    if (!on && state(button).enabled) {
      going.push_back(button);
      state(button).enabled = false;
    }
  }

  std::optional<PageElement> target;
  if (pressed) {
    // Focus the person has moved elsewhere meanwhile stays where they put it.
    const bool lost = !focus || focus == pressed || focus == kErrorBox;
    if (lost && !usable(*pressed)) {
      const std::optional<PageElement> want = focus_next(*pressed);
      target = want && usable(*want) ? want : control_after(*pressed);
    }
  } else if (focus && !usable(*focus)) {
    // A poll that hides or disables what has the focus (the code goes, another program pairs
    // or unbinds) hands the focus on instead of dropping it; any other poll moves nothing.
    target = control_after(*focus);
  }
  if (target && target != focus) view_.focus(*target);

  for (const PageElement element : going) {
    if (element == kPendingBox) {
      view_.set_shown(element, false);
    } else {
      view_.set_enabled(element, false);
    }
  }
  page_ = next;
  view_.settle();
  if (new_code) view_.announce(kPendingCode);
}

void PagePresenter::show_errors(bool announce) {
  const std::string text = errors_.text(*texts_);
  if (text != error_text_) {
    error_text_ = text;
    view_.set_text(kErrorBox, text);
  }
  set_shown(kErrorBox, errors_.shown());
  view_.settle();
  if (announce && errors_.shown()) view_.announce(kErrorBox);
}

void PagePresenter::set_enabled(PageElement element, bool enabled) {
  if (state(element).enabled == enabled) return;
  state(element).enabled = enabled;
  view_.set_enabled(element, enabled);
}

void PagePresenter::set_shown(PageElement element, bool shown) {
  if (state(element).shown == shown) return;
  state(element).shown = shown;
  view_.set_shown(element, shown);
}

bool PagePresenter::usable(PageElement element) const {
  switch (element) {
    case kPendingCode:
    case kPendingExpiry:
      return state(kPendingBox).shown;
    default:
      return state(element).shown && state(element).enabled;
  }
}

// The first usable control after `element` in page order, or from the top again past the last.
std::optional<PageElement> PagePresenter::control_after(PageElement element) const {
  std::optional<PageElement> first;
  for (const PageElement control : kControls) {
    if (!usable(control)) continue;
    if (control > element) return control;
    if (!first) first = control;
  }
  return first;
}

}  // namespace kestrow::desktop
