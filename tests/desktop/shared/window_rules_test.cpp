// The main window's show and toggle rules on a window that records what it is asked.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "window_rules.h"

namespace kestrow::desktop {
namespace {

using Calls = std::vector<std::string>;

// Answers both queries with the fixed optionals it was built with, where nullopt stands for a
// failed query, and logs each call by name, in order.
class FakeWindow : public WindowControl {
 public:
  FakeWindow(std::optional<bool> minimized, std::optional<bool> visible)
      : minimized_(minimized), visible_(visible) {}
  std::optional<bool> is_minimized() override {
    note("is_minimized");
    return minimized_;
  }
  std::optional<bool> is_visible() override {
    note("is_visible");
    return visible_;
  }
  void unminimize() override { note("unminimize"); }
  void show() override { note("show"); }
  void hide() override { note("hide"); }
  void focus() override { note("focus"); }

  Calls calls;

 private:
  void note(const char* call) { calls.emplace_back(call); }
  std::optional<bool> minimized_;
  std::optional<bool> visible_;
};

constexpr std::optional<bool> kFails = std::nullopt;

// A failed query is treated as false. For example, a failed minimized query with visible true
// reads as shown and not minimized, so the window is hidden.
TEST(WindowRules, ToggleFollowsTheStateTableAndFailedQueriesCountAsFalse) {
  struct Case {
    const char* name;
    std::optional<bool> minimized;
    std::optional<bool> visible;
    Calls then;  // after the two questions
  };
  const Case cases[] = {
      {"shown", false, true, {"hide"}},
      {"hidden", false, false, {"show", "focus"}},
      {"minimized", true, true, {"unminimize", "show", "focus"}},
      {"minimized and hidden", true, false, {"unminimize", "show", "focus"}},
      {"minimized query fails, visible", kFails, true, {"hide"}},
      {"minimized query fails, hidden", kFails, false, {"show", "focus"}},
      {"visible query fails, minimized", true, kFails, {"unminimize", "show", "focus"}},
      {"visible query fails, not minimized", false, kFails, {"show", "focus"}},
      {"both queries fail", kFails, kFails, {"show", "focus"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindow window(c.minimized, c.visible);
    toggle_window(window);
    // Both questions are always asked first, in this order, even when the first answer already
    // decides the outcome.
    Calls want = {"is_minimized", "is_visible"};
    want.insert(want.end(), c.then.begin(), c.then.end());
    EXPECT_EQ(window.calls, want);
  }
}

// show_window asks nothing and always restores, shows and focuses, even when both queries would
// fail.
TEST(WindowRules, ShowRestoresShowsAndFocusesWhateverTheState) {
  for (const auto& [minimized, visible] :
       {std::pair{false, true}, {false, false}, {true, true}, {true, false}}) {
    SCOPED_TRACE(::testing::Message() << "minimized " << minimized << ", visible " << visible);
    FakeWindow window(minimized, visible);
    show_window(window);
    EXPECT_EQ(window.calls, (Calls{"unminimize", "show", "focus"}));
  }
  FakeWindow failing(kFails, kFails);
  show_window(failing);
  EXPECT_EQ(failing.calls, (Calls{"unminimize", "show", "focus"})) << "show asks nothing first";
}

}  // namespace
}  // namespace kestrow::desktop
