// The presenter against the interaction cases of the shared table, which the page's own script and
// the Windows window are held to as well, through a view that records what it is told.
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "page/page_presenter.h"
#include "render_cases.h"

namespace kestrow::desktop {
namespace {

using nlohmann::json;

// The same single parse of the shared table as in the page model test, kept separately for this
// test program.
const json& cases() {
  static const json table = json::parse(testing::kRenderCases);
  return table;
}

// Keeps only the last value it was given for each element. Looking up an element that was never
// set inserts false, so such an element counts as shown and enabled.
class RecordingView : public PageView {
 public:
  void set_text(PageElement e, std::string_view text) override { texts[e] = std::string(text); }
  void set_spoken(PageElement e, std::string_view name) override { spoken[e] = std::string(name); }
  void set_shown(PageElement e, bool shown) override { hidden[e] = !shown; }
  void set_enabled(PageElement e, bool enabled) override {
    // A control that loses its use while it has the focus drops it, as a native one does.
    if (!enabled && has_focus == e) has_focus.reset();
    disabled[e] = !enabled;
  }
  void set_on(PageElement e, bool on) override { this->on[e] = on; }
  void focus_to(PageElement e) { has_focus = e; }
  // Fails the test if the presenter focuses a hidden or disabled element; the pending code also
  // counts as hidden while its box is hidden.
  void focus(PageElement e) override {
    EXPECT_FALSE(hidden[e] || (e == PageElement::kPendingCode && hidden[PageElement::kPendingBox]))
        << "focus to a hidden element";
    EXPECT_FALSE(disabled[e]) << "focus to a disabled element";
    has_focus = e;
  }
  // Returns what focus_to or focus last set, so the presenter sees where a press left the focus.
  std::optional<PageElement> focused() const override { return has_focus; }
  // Announcements are kept in order; the test clears them before each step.
  void announce(PageElement e) override { announced.push_back(e); }

  std::map<PageElement, std::string> texts, spoken;
  std::map<PageElement, bool> hidden, disabled, on;
  std::optional<PageElement> has_focus;
  std::vector<PageElement> announced;
};

// What the commands answer: the current step's answers, each used as often as it is asked.
class ScriptedCommands {
 public:
  // Replaces the whole answer set, so nothing from the previous step stays available.
  void answer(const json& answers) { answers_ = answers; }

  // Each lambda captures this, so these commands must not outlive the ScriptedCommands object.
  // set_autostart ignores the value it is given, and exit_app does nothing.
  PageCommands commands() {
    return {
        .status = [this] { return status("cmd_status"); },
        .begin_pairing = [this] { return status("cmd_begin_pairing"); },
        .unbind = [this] { return status("cmd_unbind"); },
        .end_session = [this] { return status("cmd_end_session"); },
        .get_autostart = [this] { return value("cmd_get_autostart"); },
        .set_autostart = [this](bool) { return value("cmd_set_autostart"); },
        .exit_app = [] {},
    };
  }

 private:
  // A command the case gives no answer for records a non-fatal failure and comes back as a failed
  // result, so the rest of the case still runs.
  const json* answer_to(const char* name) {
    if (!answers_.contains(name)) {
      ADD_FAILURE() << name << " called without an answer in the case";
      return nullptr;
    }
    return &answers_.at(name);
  }

  // With an "error" key, the command fails with that message. Otherwise the defaults below are
  // overlaid key by key with the case's status. For example, {"status": {"paired": true}} gives
  // paired true and every other field at its default. An answer with neither key throws at
  // at("status").
  Result<StatusView> status(const char* name) {
    const json* a = answer_to(name);
    if (!a) return fail("no answer");
    if (a->contains("error")) return fail(a->at("error").get<std::string>());
    json s = {{"version", "0.2.0"},
              {"paired", false},
              {"link_id", nullptr},
              {"pending_code", nullptr},
              {"pending_expires_at", nullptr},
              {"session_active", false},
              {"update_verdict", "not_checked"}};
    s.update(a->at("status"));
    StatusView view;
    view.version = s.at("version");
    view.paired = s.at("paired");
    if (!s.at("link_id").is_null()) view.link_id = s.at("link_id");
    if (!s.at("pending_code").is_null()) view.pending_code = s.at("pending_code");
    if (!s.at("pending_expires_at").is_null()) view.pending_expires_at = s.at("pending_expires_at");
    view.session_active = s.at("session_active");
    view.update_verdict = s.at("update_verdict");
    return view;
  }

  // Answers an autostart command: its "error" or its boolean "value".
  Result<bool> value(const char* name) {
    const json* a = answer_to(name);
    if (!a) return fail("no answer");
    if (a->contains("error")) return fail(a->at("error").get<std::string>());
    return a->at("value").get<bool>();
  }

  json answers_;
};

// Ignores the time and always returns the same text that the table's expected expiry uses.
std::string local_time(std::int64_t) { return "12/31/2029, 4:00:00 PM"; }

TEST(PagePresenter, FollowsEveryInteractionOfTheSharedTable) {
  ASSERT_GE(cases().at("interactions").size(), 4u);
  for (const json& c : cases().at("interactions")) {
    // A new view, new commands and a new presenter for each interaction, in English; the presenter
    // is declared last, so it is destroyed before the commands it calls.
    RecordingView view;
    ScriptedCommands commands;
    PagePresenter presenter(view, commands.commands(), PageLanguage::kEnglish, local_time);
    // start's answers are set before start() so the commands it calls can find them.
    commands.answer(c.at("start"));
    presenter.start();
    int n = 0;
    for (const json& step : c.at("steps")) {
      SCOPED_TRACE(c.at("name").get<std::string>() + ", step " + std::to_string(++n));
      commands.answer(step.at("answers"));
      view.announced.clear();
      if (step.contains("press")) {
        const auto control = page_element(step.at("press").get<std::string>());
        ASSERT_TRUE(control.has_value());
        // The focus is put on the pressed control first, as a click would; if the press disables
        // that control, set_enabled then drops the focus.
        view.focus_to(*control);
        presenter.press(*control);
      } else {
        presenter.refresh();
      }
      std::vector<std::string> announced;
      for (const PageElement e : view.announced) announced.emplace_back(element_id(e));
      EXPECT_EQ(announced, step.at("announces").get<std::vector<std::string>>());
      // After every step the focus must be on some element.
      ASSERT_TRUE(view.has_focus.has_value());
      EXPECT_EQ(element_id(*view.has_focus), step.at("focus").get<std::string>());
      // An error box that was never set counts as shown, because the map lookup defaults to false.
      EXPECT_EQ(!view.hidden[PageElement::kErrorBox], step.at("error_shown").get<bool>());
      if (step.contains("checked")) {
        EXPECT_EQ(view.on[PageElement::kChkAutostart], step.at("checked").get<bool>());
      }
    }
  }
}

TEST(PagePresenter, ReadsTheStatusAsOftenAsThePage) {
  EXPECT_EQ(PagePresenter::kPollInterval.count(), cases().at("poll_interval_ms").get<int>());
}

TEST(PagePresenter, SpeaksTheCodeCharacterByCharacter) {
  // The label, then each character separated by a space; the last case shows that a two-byte UTF-8
  // character is kept whole.
  EXPECT_EQ(spoken_code(utf8_page_texts_en, "194065"), "Pairing code 1 9 4 0 6 5");
  EXPECT_EQ(spoken_code(utf8_page_texts_zh, "12"), "配对短码 1 2");
  EXPECT_EQ(spoken_code(utf8_page_texts_en, "1\xc3\xa9"), "Pairing code 1 \xc3\xa9");
}

TEST(PageElement, IdsRoundTrip) {
  // Every id must map to an element and back to the same text.
  for (const std::string_view id : kPageElementIds) {
    const auto element = page_element(id);
    ASSERT_TRUE(element.has_value()) << id;
    EXPECT_EQ(element_id(*element), id);
  }
  // The match is case-sensitive: "pendingcode" is not "pendingCode".
  EXPECT_FALSE(page_element("pendingcode").has_value());
}

}  // namespace
}  // namespace kestrow::desktop
