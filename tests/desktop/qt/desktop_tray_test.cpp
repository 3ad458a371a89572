// The real program's tray under Xvfb: the XEmbed icon and a status-notifier host, in both
// languages, one that comes late or restarts, and none at all.
#include <algorithm>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "desktop_fixture.h"
#include "tray_item.h"

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(Desktop, TrayClickTogglesTheWindowAndQuitEndsWithZero) {
  Program& program = launch({}, /*minimized=*/true);
  std::optional<XWindow> icon;
  for (int i = 0; i < 50 && !icon; ++i, pump_events(100ms)) icon = tray_icon();
  ASSERT_TRUE(icon.has_value());
  pump_events(1s);  // the tray places the icon it has just embedded
  icon = tray_icon();
  ASSERT_TRUE(icon.has_value());
  const QString x = QString::number(icon->x + icon->width / 2);
  const QString y = QString::number(icon->y + icon->height / 2);

  xdotool({"mousemove", x, y, "click", "1"});
  EXPECT_TRUE(wait_main_window_viewable(true));
  // The first show loads the page and its engine; the next click comes once the page is up.
  page_ = std::make_unique<Page>();
  EXPECT_TRUE(page_->connect(program.debug_port(), kStart));
  EXPECT_TRUE(page().wait_true("document.getElementById('version').textContent !== ''"));
  pump_events(1s);  // two clicks in quick succession would make a double click
  shoot("tray-xembed.png");
  xdotool({"mousemove", x, y, "click", "1"});
  EXPECT_TRUE(wait_main_window_viewable(false));
  pump_events(1s);

  // The menu: the first item opens the window, the second quits.
  xdotool({"mousemove", x, y, "click", "3"});
  pump_events(700ms);
  xdotool({"key", "Down", "Return"});
  EXPECT_TRUE(wait_main_window_viewable(true));
  xdotool({"mousemove", x, y, "click", "3"});
  pump_events(700ms);
  xdotool({"key", "Down", "Down", "Return"});
  EXPECT_EQ(program.wait_exit(15s), 0);
}

// xfce4-panel's notification area on a session bus of its own: a status-notifier host.
Screen& status_notifier_screen() {
  static Screen screen(Tray::StatusNotifier);
  return screen;
}

// The item the program registered with the screen's watcher.
std::optional<TrayItem> wait_item(const Screen& screen, qint64 pid) {
  std::optional<TrayItem> item;
  const Gdbus bus = [&screen](const QStringList& args) { return gdbus(screen, args); };
  wait_for([&] { return (item = registered_item(bus, pid)).has_value(); }, 15s);
  return item;
}

struct MenuCase {
  const char* name;
  const char* lang;
  const char* open;
  const char* quit;
};

void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class StatusNotifierTray : public Desktop, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(StatusNotifierTray, ItemTogglesTheWindowAndItsMenuOpensAndQuits) {
  const MenuCase& c = GetParam();
  Screen& screen = status_notifier_screen();
  ASSERT_TRUE(screen.ok()) << "no xfce4-panel with a status-notifier watcher";
  screen.make_current();
  Program& program = launch({{"LANG", c.lang}}, /*minimized=*/true, &screen);

  const auto item = wait_item(screen, program.pid());
  ASSERT_TRUE(item) << "the item registers with the watcher";
  EXPECT_NE(item->property("ToolTip").find("'Kestrow'"), std::string::npos)
      << item->property("ToolTip");
  EXPECT_NE(item->property("IconPixmap").find("(32, 32, [byte"), std::string::npos)
      << "the 32 x 32 icon travels as pixels";
  // Each size a host asks for, at 1x and 2x, drawn for that size: no host scales a bitmap.
  const std::string pixmaps = item->property("IconPixmap");
  for (const int size : {16, 22, 24, 32, 44, 48, 64, 96}) {
    const QString want = QString("(%1, %1, [").arg(size);
    EXPECT_TRUE(QString::fromStdString(pixmaps).contains(want)) << size;
  }
  EXPECT_FALSE(main_window() && main_window()->viewable);
  EXPECT_FALSE(tray_icon()) << "the panel's XEmbed tray gets no second icon";

  // Activate is the host's left click: it toggles the window.
  item->activate();
  ASSERT_TRUE(wait_main_window_viewable(true));
  if (std::string(c.name) == "English") shoot("tray-status-notifier.png");
  item->activate();
  EXPECT_TRUE(wait_main_window_viewable(false));

  const auto items = item->menu_items();
  ASSERT_EQ(items.size(), 2u) << item->property("Menu");
  EXPECT_EQ(items[0].first, c.open);
  EXPECT_EQ(items[1].first, c.quit);
  item->choose(items[0].second);
  EXPECT_TRUE(wait_main_window_viewable(true));
  item->choose(items[1].second);
  EXPECT_EQ(program.wait_exit(15s), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, StatusNotifierTray,
    ::testing::Values(MenuCase{"English", "en_US.UTF-8", "Open Kestrow", "Quit"},
                      MenuCase{"Chinese", "zh_CN.UTF-8", "打开主窗口", "退出"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Desktop, StatusNotifierTrayThatStartsLaterOrRestartsGetsTheIcon) {
  Screen screen(Tray::None);
  ASSERT_TRUE(screen.ok());
  ASSERT_FALSE(screen.start_bus().empty());
  screen.make_current();
  Program& program = launch({{"LANG", "zh_CN.UTF-8"}}, /*minimized=*/true, &screen);
  // At sign-in the panel often comes up seconds after the programs.
  pump_events(5s);
  ASSERT_TRUE(screen.start_tray(Tray::StatusNotifier));
  auto item = wait_item(screen, program.pid());
  ASSERT_TRUE(item) << "the item registers with a watcher that came later";
  EXPECT_TRUE(wait_for([] { return !tray_icon(); }, 5s)) << "one icon, not two";
  item->activate();
  ASSERT_TRUE(wait_main_window_viewable(true));
  EXPECT_NE(wm_state(main_window()->id), "Iconic");
  // With the host there, closing hides the window.
  request_close(main_window()->id);
  EXPECT_TRUE(wait_main_window_viewable(false));
  item->activate();
  EXPECT_TRUE(wait_main_window_viewable(true));

  // The panel crashes and comes back.
  ASSERT_TRUE(screen.stop_tray());
  ASSERT_TRUE(screen.start_tray(Tray::StatusNotifier));
  item = wait_item(screen, program.pid());
  ASSERT_TRUE(item) << "the item registers again with the new watcher";
  EXPECT_TRUE(wait_for([] { return !tray_icon(); }, 5s)) << "one icon, not two";
  item->activate();
  EXPECT_TRUE(wait_main_window_viewable(false));
  const auto items = item->menu_items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].first, "打开主窗口");
  EXPECT_EQ(items[1].first, "退出");
  item->choose(items[0].second);
  EXPECT_TRUE(wait_main_window_viewable(true));
  item->choose(items[1].second);
  EXPECT_EQ(program.wait_exit(15s), 0);
  Screen::get().make_current();
}

TEST_F(Desktop, WithoutATrayClosingMinimizesUntilATrayAppears) {
  Screen bare(Tray::None);
  ASSERT_TRUE(bare.ok());
  bare.make_current();
  Program& program = launch({}, /*minimized=*/true, &bare);
  const std::string note = "tray unavailable: the window minimizes instead of hiding";
  const auto notes = [&] {
    const auto lines = log_lines(home());
    return std::count(lines.begin(), lines.end(), note);
  };
  EXPECT_TRUE(wait_log_line(home(), note));
  EXPECT_TRUE(
      wait_for([] { return main_window() && wm_state(main_window()->id) == "Iconic"; }, 15s))
      << "a --minimized start without a tray waits minimized, not hidden";

  Program second(Launch{.root = root_, .screen = &bare});
  EXPECT_EQ(second.wait_exit(30s), 0);
  ASSERT_TRUE(wait_main_window_viewable(true));
  // Restored from the minimized state, the window gets its page.
  page_ = std::make_unique<Page>();
  ASSERT_TRUE(page_->connect(program.debug_port(), kStart));
  EXPECT_TRUE(page().wait_true("document.getElementById('version').textContent !== ''"));
  // The page says what closing does here.
  const QString hint = "document.querySelector('[data-close-hint]').textContent";
  EXPECT_TRUE(page().wait_true(hint + " === 'There is no system tray here: closing the window "
                                      "minimizes Kestrow, which keeps running.'"))
      << page().eval(hint).toString().toStdString();
  request_close(main_window()->id);
  EXPECT_TRUE(wait_for([] { return wm_state(main_window()->id) == "Iconic"; }, 15s))
      << "closing minimizes";
  pump_events(500ms);
  EXPECT_TRUE(program.running());
  shoot("no-tray.png");
  EXPECT_EQ(notes(), 1);

  // The panel often starts after the programs of a sign-in: the icon then goes into the tray
  // and closing hides the window again.
  ASSERT_TRUE(bare.start_tray(Tray::XEmbed));
  EXPECT_TRUE(wait_for([] { return tray_icon().has_value(); }, 15s));
  Program third(Launch{.root = root_, .screen = &bare});
  EXPECT_EQ(third.wait_exit(30s), 0);
  ASSERT_TRUE(wait_main_window_viewable(true));
  EXPECT_TRUE(page().wait_true(
      hint + " === 'Closing the window keeps Kestrow running in the system tray.'"))
      << page().eval(hint).toString().toStdString();
  request_close(main_window()->id);
  EXPECT_TRUE(wait_main_window_viewable(false));
  EXPECT_NE(wm_state(main_window()->id), "Iconic");
  EXPECT_TRUE(program.running());
  EXPECT_EQ(notes(), 1);
  Screen::get().make_current();
}

}  // namespace
}  // namespace kestrow::testing
