// The window follows the desktop it runs on: its light or dark preference through the settings
// portal (xdg-desktop-portal with its GTK back end, over GNOME's own setting), switched while the
// window is shown; its text size; and the size of a small, scaled screen.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "desktop_fixture.h"

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kBackground[] = "getComputedStyle(document.body).backgroundColor";
constexpr char kDark[] = "rgb(23, 23, 28)";      // --bg of the dark scheme
constexpr char kLight[] = "rgb(246, 246, 248)";  // --bg of the light scheme

TEST_F(Desktop, PageFollowsTheDesktopsLightOrDarkPreferenceWhileShown) {
  Screen screen(Tray::XEmbed);
  ASSERT_TRUE(screen.ok());
  ASSERT_FALSE(screen.start_bus().empty());
  screen.make_current();
  DesktopSettings settings(screen, root_ / "session");
  ASSERT_TRUE(settings.ok());
  ASSERT_TRUE(settings.set_color_scheme("prefer-dark"));
  ASSERT_TRUE(wait_for([&] { return settings.portal_color_scheme() == "(<<uint32 1>>,)\n"; }, 30s))
      << settings.portal_color_scheme();

  program_ = std::make_unique<Program>(Launch{.root = root_, .screen = &screen});
  page_ = std::make_unique<Page>();
  ASSERT_TRUE(page_->connect(program_->debug_port(), kStart)) << program_->output();
  ASSERT_TRUE(page().wait_true("document.getElementById('version').textContent !== ''"));
  EXPECT_TRUE(page().wait_true(QString(kBackground) + " === '" + kDark + "'"))
      << page().eval(kBackground).toString().toStdString();
  shoot("window-dark.png");
  // Something of the page's own state, to see that the page is not loaded again.
  page().eval("document.getElementById('btnBegin').click()");
  ASSERT_TRUE(page().wait_true("!document.getElementById('pendingBox').hidden"));
  page().eval("window.__loaded = 'once'");

  const struct {
    const char* setting;
    const char* background;
  } switches[] = {{"prefer-light", kLight}, {"prefer-dark", kDark}, {"default", kLight}};
  for (const auto& s : switches) {
    SCOPED_TRACE(s.setting);
    ASSERT_TRUE(settings.set_color_scheme(s.setting));
    EXPECT_TRUE(page().wait_true(QString(kBackground) + " === '" + s.background + "'"))
        << page().eval(kBackground).toString().toStdString();
  }
  EXPECT_EQ(page().eval("window.__loaded").toString(), "once");
  EXPECT_TRUE(page().eval("!document.getElementById('pendingBox').hidden").toBool());
  Screen::get().make_current();
}

// GNOME's large text (its text scaling factor, through the portal): the page grows with it, also
// when it changes while the window is shown, and its layout holds: nothing is wider than the
// window, so only the page's height scrolls.
TEST_F(Desktop, PageTextFollowsTheDesktopsTextSize) {
  Screen screen(Tray::XEmbed);
  ASSERT_TRUE(screen.ok());
  ASSERT_FALSE(screen.start_bus().empty());
  screen.make_current();
  DesktopSettings settings(screen, root_ / "session");
  ASSERT_TRUE(settings.ok());
  ASSERT_TRUE(settings.set("text-scaling-factor", "1.5"));
  ASSERT_TRUE(wait_for([&] { return !settings.portal_color_scheme().empty(); }, 30s));

  program_ = std::make_unique<Program>(Launch{.root = root_, .screen = &screen});
  page_ = std::make_unique<Page>();
  ASSERT_TRUE(page_->connect(program_->debug_port(), kStart)) << program_->output();
  ASSERT_TRUE(page().wait_true("document.getElementById('version').textContent !== ''"));
  const QString wide = "document.documentElement.scrollWidth <= window.innerWidth";
  const struct {
    const char* factor;
    double ratio;
  } sizes[] = {{"1.5", 1.5}, {"1.25", 1.25}, {"1.0", 1.0}, {"2.0", 2.0}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.factor);
    ASSERT_TRUE(settings.set("text-scaling-factor", size.factor));
    EXPECT_TRUE(
        page().wait_true(QString("Math.abs(window.devicePixelRatio - %1) < 0.01").arg(size.ratio)))
        << page().eval("window.devicePixelRatio").toDouble();
    EXPECT_TRUE(page().eval(wide).toBool())
        << page().eval("document.documentElement.scrollWidth").toInt() << " > "
        << page().eval("window.innerWidth").toInt() << ": "
        << page()
               .eval(
                   "[...document.querySelectorAll('body *')].filter(e => "
                   "e.getBoundingClientRect().right > window.innerWidth).map(e => "
                   "e.id || e.className || e.tagName).join(' ')")
               .toString()
               .toStdString();
    if (size.ratio == 1.5) shoot("window-large-text.png");
  }
  Screen::get().make_current();
}

// At 150 % on an 800-pixel screen the window's least height (560 logical pixels, 840 pixels)
// does not fit: the window is held to the screen, and the page scrolls to every control and keeps
// the error line in view.
TEST_F(Desktop, WindowFitsASmallScaledScreen) {
  Screen small(Tray::XEmbed, "1280x800");
  ASSERT_TRUE(small.ok());
  small.make_current();
  program_ = std::make_unique<Program>(
      Launch{.root = root_, .env = {{"QT_SCALE_FACTOR", "1.5"}}, .screen = &small});
  page_ = std::make_unique<Page>();
  ASSERT_TRUE(page_->connect(program_->debug_port(), kStart)) << program_->output();
  ASSERT_TRUE(page().wait_true("document.getElementById('version').textContent !== ''"));
  // The window, once its frame is around it, inside the screen.
  EXPECT_TRUE(wait_for(
      [] {
        const auto window = main_window();
        return window && window->y >= 0 && window->y + window->height <= 800;
      },
      5s))
      << main_window()->y << " + " << main_window()->height << " > 800";
  EXPECT_GT(page().eval("document.documentElement.scrollHeight").toInt(),
            page().eval("window.innerHeight").toInt())
      << "the page is taller than the window";

  // Inside the view (to a fraction of a pixel at this scale) and not under the error line.
  const QString in_view =
      "(() => { const e = document.getElementById('%1'); const r = e.getBoundingClientRect();"
      " const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
      " return r.top >= -1 && r.bottom <= window.innerHeight + 1 &&"
      " (hit === e || e.contains(hit)); })()";
  page().eval("showError('action', 'the disk is full')");
  for (const char* id : {"btnBegin", "btnUnbind", "btnEndSession", "chkAutostart", "btnExit"}) {
    SCOPED_TRACE(id);
    // Scrolled as a person would, until the control is a third down the view.
    page().eval(QString("window.scrollBy(0, document.getElementById('%1').getBoundingClientRect()"
                        ".top - window.innerHeight / 3)")
                    .arg(id));
    EXPECT_TRUE(page().wait_true(in_view.arg(id), 3s));
    EXPECT_TRUE(page().eval(in_view.arg("errorBox")).toBool()) << "the error line stays in view";
  }
  shoot("window-small-screen.png");
  Screen::get().make_current();
}

}  // namespace
}  // namespace kestrow::testing
