// kestrow.exe's windowed start under Wine on a real X display with a window manager: start-up,
// the window and its tray icon, one instance per user, the menu and Quit.
#include <windows.h>

#include <sddl.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "app_id.h"
#include "beside_tests.h"
#include "desktop/win32/tray.h"
#include "desktop_harness.h"
#include "loopback_client.h"
#include "menu_label_cases.h"
#include "menu_labels.h"
#include "platform/socket.h"
#include "platform/utf16_win.h"

namespace kestrow::testing {
namespace {

constexpr SIZE kLogicalSize{520, 700};

int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::wstring quoted_program() {
  return L"\"" + beside_tests(L"kestrow.exe").wstring() + L"\" --minimized";
}

class DesktopStart : public DesktopTest {};

TEST_F(DesktopStart, FirstStartRegistersAndShowsOrHidesTheWindow) {
  struct Case {
    const char* name;
    std::vector<std::wstring> args;
    bool shown;
  };
  const Case cases[] = {
      {"plain", {}, true},
      {"--minimized", {L"--minimized"}, false},
      {"--minimized among others", {L"--verbose", L"--minimized"}, false},
      {"look-alike", {L"--minimized=1"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_run_value();
    std::filesystem::remove_all(home());
    DesktopProgram program(dir(c.name), c.args);
    ASSERT_NE(program.window(), nullptr) << program.err();
    ASSERT_TRUE(wait_until([&] { return log().find("autostart init") != std::string::npos; }))
        << log();
    const std::string minimized = c.shown ? "false" : "true";
    EXPECT_TRUE(std::regex_match(
        log(), std::regex("[0-9]+ executor assembled \\(traces sealed under <home>/traces\\)\n"
                          "[0-9]+ start mode=gui minimized=" +
                          minimized + "\n[0-9]+ autostart init EnabledOnFirstRun\n")))
        << log();
    EXPECT_EQ(run_value(), quoted_program());
    EXPECT_TRUE(wait_until([&] { return program.tray_icon_exists(); }));
    if (c.shown) {
      ASSERT_TRUE(program.wait_visible(true));
      EXPECT_EQ(DesktopProgram::text(program.window()), L"Kestrow");
      const SIZE size = program.client_size();
      EXPECT_EQ(size.cx, scaled(kLogicalSize.cx, program.dpi()));
      EXPECT_EQ(size.cy, scaled(kLogicalSize.cy, program.dpi()));
      EXPECT_TRUE(wait_until([&] { return program.foreground(); }));
    } else {
      std::this_thread::sleep_for(300ms);
      EXPECT_FALSE(program.visible());
    }
    EXPECT_EQ(program.quit(), 0u);
    EXPECT_EQ(program.out(), "");
    EXPECT_EQ(program.err(), "");
  }
}

TEST_F(DesktopStart, LaterStartsLeaveTheUsersChoice) {
  {
    DesktopProgram first(dir("first"), {L"--minimized"});
    ASSERT_TRUE(wait_until([&] { return log().find("autostart init") != std::string::npos; }));
    EXPECT_EQ(first.quit(), 0u);
  }
  clear_run_value();  // the user switched it off elsewhere
  DesktopProgram second(dir("second"), {L"--minimized"});
  ASSERT_TRUE(wait_until([&] {
    return log().find("autostart init LeftAsIs(false)") != std::string::npos;
  })) << log();
  EXPECT_FALSE(run_value().has_value());
}

class DesktopWindow : public DesktopTest {};

TEST_F(DesktopWindow, CloseHidesAndTheProcessLives) {
  DesktopProgram program(dir("run"));
  ASSERT_TRUE(program.wait_visible(true)) << program.err();
  ::PostMessageW(program.window(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(program.wait_visible(false));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(program.running());
  EXPECT_TRUE(program.tray_icon_exists());
  EXPECT_TRUE(local_status(port).starts_with("{\"link_id\":null"));  // the local web answers
}

TEST_F(DesktopWindow, NeverSmallerThanItsMinimum) {
  DesktopProgram program(dir("run"));
  ASSERT_TRUE(program.wait_visible(true)) << program.err();
  ::SetWindowPos(program.window(), nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
  const SIZE size = program.client_size();
  EXPECT_GE(size.cx, scaled(400, program.dpi()));
  EXPECT_GE(size.cy, scaled(560, program.dpi()));
}

// The display scale a program started from now on gets under Wine (the user's LogPixels);
// the old one comes back when dropped.
class ScopedDpi {
 public:
  explicit ScopedDpi(DWORD dpi) {
    DWORD size = sizeof old_;
    had_ = ::RegGetValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &old_,
                          &size) == ERROR_SUCCESS;
    ::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", REG_DWORD, &dpi, sizeof dpi);
  }
  ~ScopedDpi() {
    if (had_) {
      ::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", REG_DWORD, &old_, sizeof old_);
    } else {
      ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels");
    }
  }
  ScopedDpi(const ScopedDpi&) = delete;
  ScopedDpi& operator=(const ScopedDpi&) = delete;

 private:
  static constexpr const wchar_t* kKey = L"Control Panel\\Desktop";
  DWORD old_ = 0;
  bool had_ = false;
};

// At 150 % and 200 % the window's size, and at 200 % its minimum, are taller than the screen:
// both are held to the work area, and the content scrolls so that every control is reachable.
TEST_F(DesktopWindow, FitsTheScreenItOpensOn) {
  for (const UINT dpi : {144u, 192u}) {
    SCOPED_TRACE(dpi);
    std::unique_ptr<DesktopProgram> program;
    {
      ScopedDpi scale(dpi);
      program = std::make_unique<DesktopProgram>(dir("fit" + std::to_string(dpi)));
      ASSERT_TRUE(program->wait_visible(true)) << program->err();
    }
    const HWND window = program->window();
    // Scaled: as wide as asked (a test at 96 DPI measures the frame a pixel or two off).
    ASSERT_NEAR(program->client_size().cx, scaled(kLogicalSize.cx, dpi), 4);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor));
    const RECT work = monitor.rcWork;
    ASSERT_LT(work.bottom - work.top, scaled(kLogicalSize.cy, dpi)) << "the screen is too tall";
    const auto inside_work = [&] {
      RECT r{};
      ::GetWindowRect(window, &r);
      return r.left >= work.left && r.top >= work.top && r.right <= work.right &&
             r.bottom <= work.bottom;
    };
    EXPECT_TRUE(inside_work());
    // Made as small as it allows: still inside, and no taller than the work area.
    ::SetWindowPos(window, nullptr, work.left, work.top, 100, 100, SWP_NOZORDER);
    EXPECT_TRUE(inside_work());
    EXPECT_GE(program->client_size().cx, scaled(400, dpi));

    // The first control at the top, the last one at the bottom of the scrolled content.
    const std::vector<HWND> controls = program->controls();
    ASSERT_FALSE(controls.empty());
    RECT client{};
    ::GetClientRect(window, &client);
    const auto in_view = [&](HWND control) {
      RECT r{};
      ::GetWindowRect(control, &r);
      ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
      return r.top >= client.top && r.bottom <= client.bottom;
    };
    ::SendMessageW(window, WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_TRUE(wait_until([&] { return in_view(controls.back()); }, 3s));
    ::SendMessageW(window, WM_VSCROLL, SB_TOP, 0);
    EXPECT_TRUE(wait_until([&] { return in_view(controls.front()); }, 3s));
    EXPECT_EQ(program->quit(), 0u);
  }
}

TEST_F(DesktopWindow, LeftClickTogglesAndOpensTheMenu) {
  DesktopProgram program(dir("run"));
  ASSERT_TRUE(program.wait_visible(true)) << program.err();

  struct Step {
    const char* name;
    std::function<void()> before;
    bool shown_after;
  };
  const Step steps[] = {
      {"shown: hides", [] {}, false},
      {"hidden: shows", [] {}, true},
      {"minimized: restores", [&] { ::ShowWindow(program.window(), SW_MINIMIZE); }, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    ASSERT_TRUE(
        wait_until([&] { return program.visible() != step.shown_after || program.minimized(); }));
    program.tray_left_click();
    // Under Wine with a window manager the focus move that follows a hide may close the menu at
    // once, so the menu is looked for where the click shows the window.
    if (step.shown_after) {
      EXPECT_TRUE(wait_until([&] { return program.menu_open(); }));
    }
    EXPECT_TRUE(program.wait_visible(step.shown_after));
    EXPECT_TRUE(wait_until([&] { return !program.minimized(); }));
    if (step.shown_after) {
      EXPECT_TRUE(wait_until([&] { return program.foreground(); }));
    }
    program.close_menu();
    EXPECT_FALSE(program.menu_open());
  }
}

TEST_F(DesktopWindow, RightClickOpensTheMenuOnly) {
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "shown" : "hidden");
    DesktopProgram program(
        dir(shown ? "shown" : "hidden"),
        shown ? std::vector<std::wstring>{} : std::vector<std::wstring>{L"--minimized"});
    ASSERT_TRUE(wait_until([&] { return program.tray_icon_exists(); })) << program.err();
    ASSERT_TRUE(program.wait_visible(shown));
    program.tray_right_click();
    EXPECT_TRUE(wait_until([&] { return program.menu_open(); }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(program.visible(), shown);
    program.close_menu();
  }
}

TEST_F(DesktopWindow, MenuOpenShowsAndQuitExitsWithoutTheIcon) {
  DesktopProgram program(dir("run"), {L"--minimized"});
  ASSERT_TRUE(wait_until([&] { return program.tray_icon_exists(); })) << program.err();
  ASSERT_TRUE(program.choose_from_menu(0));
  EXPECT_TRUE(program.wait_visible(true));
  EXPECT_TRUE(wait_until([&] { return program.foreground(); }));
  ASSERT_TRUE(program.choose_from_menu(0));  // already shown: stays
  EXPECT_TRUE(wait_until([&] { return !program.menu_open(); }));
  EXPECT_TRUE(program.visible());

  const HWND window = program.window();
  EXPECT_EQ(program.quit(), 0u);
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = 1;
  EXPECT_FALSE(::Shell_NotifyIconW(NIM_MODIFY, &data));
}

// The menu's own items, chosen with the keyboard as a user does.
TEST_F(DesktopWindow, MenuItemsChosenInTheOpenMenu) {
  DesktopProgram program(dir("run"), {L"--minimized"});
  ASSERT_TRUE(wait_until([&] { return program.tray_icon_exists(); })) << program.err();
  program.tray_right_click();
  ASSERT_TRUE(wait_until([&] { return program.menu_open(); }));
  program.menu_key(VK_DOWN);
  program.menu_key(VK_RETURN);
  EXPECT_TRUE(program.wait_visible(true));
  EXPECT_FALSE(program.menu_open());

  program.tray_right_click();
  ASSERT_TRUE(wait_until([&] { return program.menu_open(); }));
  program.menu_key(VK_DOWN);
  program.menu_key(VK_DOWN);
  program.menu_key(VK_RETURN);
  EXPECT_EQ(program.wait_exit(10s), 0u);
}

// The notification area came back while the icon survived: adding it fails as a duplicate, and
// the icon stays, still at version 4.
TEST_F(DesktopWindow, TaskbarCreatedKeepsTheIcon) {
  DesktopProgram program(dir("run"), {L"--minimized"});
  ASSERT_TRUE(wait_until([&] { return program.tray_icon_exists(); })) << program.err();
  const UINT taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
  DWORD_PTR ignored = 0;
  ASSERT_NE(::SendMessageTimeoutW(program.window(), taskbar_created, 0, 0, SMTO_ABORTIFHUNG, 5000,
                                  &ignored),
            0);
  EXPECT_TRUE(program.tray_icon_exists());
  EXPECT_TRUE(program.running()) << program.err();
  // A right click still arrives as WM_CONTEXTMENU and opens the menu.
  program.tray_right_click();
  EXPECT_TRUE(wait_until([&] { return program.menu_open(); }));
  program.close_menu();
}

TEST_F(DesktopWindow, WorksWithoutTheLocalWebPort) {
  auto taken = listen_loopback(port);
  ASSERT_TRUE(taken.ok());
  DesktopProgram program(dir("run"));
  ASSERT_TRUE(program.wait_visible(true)) << program.err();
  EXPECT_TRUE(wait_until([&] {
    return log().find("debug web bind failed: ") != std::string::npos;
  })) << log();
  EXPECT_TRUE(program.tray_icon_exists());
  program.tray_left_click();
  EXPECT_TRUE(program.wait_visible(false));
  // The click opens the menu too; it is closed once it is there, so that Quit is chosen in a menu
  // of its own.
  wait_until([&] { return program.menu_open(); }, 2s);
  program.close_menu();
  EXPECT_EQ(program.quit(), 0u);
}

// The windowed start holds [::1] beside 127.0.0.1. When another program has [::1] first, it says
// so once and refuses requests that name `localhost`, while 127.0.0.1 stays served.
TEST_F(DesktopWindow, LocalWebHoldsIpv6OrRefusesLocalhost) {
  for (const bool taken_first : {false, true}) {
    SCOPED_TRACE(taken_first ? "[::1] taken first" : "[::1] free");
    Socket other;  // another program's [::1] at the port
    if (taken_first) {
      auto pair = listen_loopback_pair(port);
      ASSERT_TRUE(pair.ok() && pair->ipv6.valid());
      other = std::move(pair->ipv6);
    }
    DesktopProgram program(dir(taken_first ? "taken" : "free"), {L"--minimized"});
    ASSERT_TRUE(wait_until([&] { return program.tray_icon_exists(); })) << program.err();
    ASSERT_TRUE(wait_until([&] { return !local_status(port).empty(); }));
    const std::string local =
        round_trip(port, "GET /api/local/status HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const std::string text = log();
    if (taken_first) {
      EXPECT_EQ(count(text, " debug web [::1] taken: "), 1u) << text;
      EXPECT_NE(text.find("(os error 10048)\n"), std::string::npos) << text;
      EXPECT_TRUE(local.starts_with("HTTP/1.1 403 Forbidden\r\n")) << local;
      EXPECT_TRUE(local.ends_with(R"({"error":"forbidden_origin"})")) << local;
    } else {
      EXPECT_EQ(text.find("[::1]"), std::string::npos) << text;
      EXPECT_TRUE(LoopbackClient(port, ClientSocket::ipv6).connected());
      EXPECT_TRUE(local.starts_with("HTTP/1.1 200 OK\r\n")) << local;
    }
    EXPECT_TRUE(round_trip(port, "GET /api/local/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                    .starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(program.quit(), 0u);
  }
}

// Other programs on the desktop post and send the window what its own start-up, its controls,
// its menu and the system would: none of it is acted on, whether the window is hidden or shown,
// and the program stays responsive.
class DesktopGuard : public DesktopTest {};

TEST_F(DesktopGuard, MessagesFromOtherProgramsChangeNothing) {
  DesktopProgram program(dir("run"), {L"--minimized"});
  ASSERT_TRUE(wait_until([&] { return program.tray_icon_exists(); })) << program.err();
  ASSERT_TRUE(wait_until([&] { return log().find("autostart init") != std::string::npos; }));
  const HWND window = program.window();
  const HWND begin = program.control_with_text(L"Start pairing");
  ASSERT_NE(begin, nullptr);
  ASSERT_TRUE(wait_until([&] { return DesktopProgram::enabled(begin); }));
  std::vector<HWND> buttons{begin};
  for (const wchar_t* text : {L"Unbind this computer", L"End current session (this computer only)",
                              L"Start Kestrow when I sign in", L"Quit Kestrow"}) {
    buttons.push_back(program.control_with_text(text));
    ASSERT_NE(buttons.back(), nullptr) << to_utf8(text).value_or("");
  }
  const std::optional<std::wstring> registered = run_value();
  ASSERT_TRUE(registered.has_value());

  const auto post = [&](UINT message, WPARAM wparam, LPARAM lparam) {
    ::PostMessageW(window, message, wparam, lparam);
  };
  const auto send = [&](UINT message, WPARAM wparam, LPARAM lparam) {
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(window, message, wparam, lparam, SMTO_ABORTIFHUNG, 10000, &ignored);
  };
  const WPARAM window_dpi = MAKEWPARAM(program.dpi(), program.dpi());
  const WPARAM huge_dpi = MAKEWPARAM(65535, 65535);
  const LPARAM stray = 0x10;  // no pointer in the program's memory
  const std::string big(20 << 20, 'x');

  struct Case {
    std::string name;
    std::function<void()> deliver;
  };
  std::vector<Case> cases = {
      {"start-up message", [&] { post(WM_APP + 2, 0, 0); }},
      {"start-up message, other lParams",
       [&] {
         for (const LPARAM l : {LPARAM{1}, LPARAM{-1}, LPARAM{0x4B45535452}})
           post(WM_APP + 2, 0, l);
       }},
      {"show message", [&] { post(WM_APP + 3, 0, 0); }},
      {"menu items posted",
       [&] {
         post(WM_COMMAND, desktop::kMenuOpen, 0);
         post(WM_COMMAND, desktop::kMenuQuit, 0);
       }},
      {"menu items sent",
       [&] {
         send(WM_COMMAND, desktop::kMenuOpen, 0);
         send(WM_COMMAND, desktop::kMenuQuit, 0);
       }},
      {"DPI change posted with a stray pointer",
       [&] {
         post(WM_DPICHANGED, window_dpi, stray);
         post(WM_DPICHANGED, huge_dpi, stray);
       }},
      {"DPI change of 65535 sent",
       [&] {
         RECT offscreen{0, 0, 100000, 100000};
         send(WM_DPICHANGED, huge_dpi, reinterpret_cast<LPARAM>(&offscreen));
       }},
      {"DPI change sent with another process's pointer",
       [&] { send(WM_DPICHANGED, window_dpi, stray); }},
      {"creation sent with another process's pointer",
       [&] {
         CREATESTRUCTW create{};
         create.lpCreateParams = reinterpret_cast<void*>(stray);
         send(WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create));
         send(WM_NCCREATE, 0, stray);
       }},
      {"20 MB WM_COPYDATA",
       [&] {
         COPYDATASTRUCT data{0, static_cast<DWORD>(big.size()), const_cast<char*>(big.data())};
         // Wine takes seconds to carry it over: it is not waited for.
         DWORD_PTR ignored = 0;
         ::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                               SMTO_ABORTIFHUNG, 1000, &ignored);
       }},
  };
  for (const HWND button : buttons) {
    const auto id = static_cast<WORD>(::GetDlgCtrlID(button));
    const std::string name = to_utf8(DesktopProgram::text(button)).value_or("");
    const auto as = reinterpret_cast<LPARAM>(button);
    cases.push_back({name + " posted without a control", [=] { post(WM_COMMAND, id, 0); }});
    cases.push_back({name + " posted as the control",
                     [=] { post(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), as); }});
    cases.push_back(
        {name + " sent as the control", [=] { send(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), as); }});
  }

  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "shown" : "hidden");
    if (shown) {
      ASSERT_TRUE(program.choose_from_menu(0));
      ASSERT_TRUE(program.wait_visible(true));
      ASSERT_TRUE(wait_until([&] { return program.foreground(); }));
      std::this_thread::sleep_for(500ms);  // the window manager's last word on the new window
    }
    // Where the controls are in the window, and the window's size (the window manager may move
    // the window itself).
    const auto places_now = [&] {
      std::vector<RECT> places;
      for (const HWND c : program.controls()) {
        RECT r{};
        ::GetWindowRect(c, &r);
        ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
        places.push_back(r);
      }
      RECT outer{};
      ::GetWindowRect(window, &outer);
      places.push_back(RECT{0, 0, outer.right - outer.left, outer.bottom - outer.top});
      return places;
    };
    const std::vector<HWND> controls = program.controls();
    const std::vector<RECT> places = places_now();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      c.deliver();
      std::this_thread::sleep_for(150ms);  // posted ones are handled in their turn
      DWORD_PTR ignored = 0;
      ASSERT_NE(::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored), 0)
          << program.err();
      ASSERT_TRUE(program.running());
      EXPECT_EQ(program.visible(), shown);
      ASSERT_EQ(program.controls(), controls);
      const std::vector<RECT> now = places_now();
      for (size_t i = 0; i < now.size(); ++i) {
        EXPECT_TRUE(::EqualRect(&now[i], &places[i])) << "control " << i << " of " << now.size();
      }
      EXPECT_TRUE(program.tray_icon_exists());
      const std::string text = log();
      EXPECT_EQ(count(text, "start mode=gui"), 1u) << text;
      EXPECT_EQ(count(text, "action "), 0u) << text;
      EXPECT_LE(count(text, "debug message loop: "), 1u) << text;
      EXPECT_EQ(run_value(), registered);
    }
  }

  // The user's own click, as accessibility tools make it, still works.
  program.click(begin);
  const std::string code = pending_code(local_status(port));
  ASSERT_EQ(code.size(), 6u);
  bool seen = false;
  for (const HWND c : program.controls()) {
    seen |= ::IsWindowVisible(c) && to_utf8(DesktopProgram::text(c)) == code;
  }
  EXPECT_TRUE(seen) << code;
  EXPECT_EQ(count(log(), "action pairing_begin"), 1u) << log();
  EXPECT_EQ(program.quit(), 0u);
}

class DesktopInstance : public DesktopTest {};

TEST_F(DesktopInstance, SecondLaunchHandsOverAndEnds) {
  DesktopProgram first(dir("first"), {L"--minimized"});
  ASSERT_TRUE(wait_until([&] { return first.tray_icon_exists(); })) << first.err();
  const std::string before = log();

  struct Case {
    const char* name;
    std::function<void()> set_up;
  };
  const Case cases[] = {
      {"hidden", [&] { ::ShowWindow(first.window(), SW_HIDE); }},
      {"minimized", [&] { ::ShowWindow(first.window(), SW_MINIMIZE); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.set_up();
    ASSERT_TRUE(wait_until([&] { return !first.visible() || first.minimized(); }));
    const auto start = std::chrono::steady_clock::now();
    DesktopProgram second(dir(std::string("second ") + c.name), {L"--minimized"});
    EXPECT_EQ(second.wait_exit(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // a hang, not a benchmark
    // The hand-over is answered before the window is shown, and a minimized window counts as
    // visible: wait for the restored state itself.
    EXPECT_TRUE(wait_until([&] { return first.visible() && !first.minimized(); }));
    EXPECT_TRUE(wait_until([&] { return first.foreground(); }));
    EXPECT_EQ(second.out() + second.err(), "");
  }
  EXPECT_EQ(log(), before);
}

TEST_F(DesktopInstance, TwoLaunchesAtOnceLeaveOne) {
  DesktopProgram a(dir("a"), {L"--minimized"});
  DesktopProgram b(dir("b"), {L"--minimized"});
  ASSERT_TRUE(wait_until([&] { return !a.running() || !b.running(); }, 20s));
  DesktopProgram& ended = a.running() ? b : a;
  DesktopProgram& kept = a.running() ? a : b;
  EXPECT_EQ(ended.wait_exit(), 0u);
  EXPECT_TRUE(kept.wait_visible(true));  // the later launch brought it forward
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(kept.running());
  EXPECT_EQ(std::regex_search(log(), std::regex("start mode=gui")) ? 1 : 0, 1);
  std::string text = log();
  std::size_t starts = 0;
  for (std::size_t at = text.find("start mode=gui"); at != std::string::npos;
       at = text.find("start mode=gui", at + 1)) {
    ++starts;
  }
  EXPECT_EQ(starts, 1u);
}

// The session-wide name the guard's mutex would have without a private namespace, and whether the
// system offers those namespaces.
std::wstring session_mutex_name() {
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<char> buffer(size);
  ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  ::CloseHandle(token);
  wchar_t* sid = nullptr;
  ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid);
  std::wstring name = L"Local\\" + to_utf16(desktop::kAppId) + L"-" + sid;
  ::LocalFree(sid);
  return name;
}

bool private_namespaces_offered() {
  HANDLE boundary = ::CreateBoundaryDescriptorW(L"kestrow-test-probe", 0);
  if (boundary == nullptr) return false;
  PSID everyone = nullptr;
  HANDLE scope = nullptr;
  if (::ConvertStringSidToSidW(L"S-1-1-0", &everyone)) {
    if (::AddSIDToBoundaryDescriptor(&boundary, everyone)) {
      scope = ::CreatePrivateNamespaceW(nullptr, boundary, L"kestrow-test-probe");
    }
    ::LocalFree(everyone);
  }
  ::DeleteBoundaryDescriptor(boundary);
  if (scope == nullptr) return false;
  ::ClosePrivateNamespace(scope, 0);
  return true;
}

// Another program holds the guard's session-wide name with an object that denies everyone: the
// program starts regardless, where the system offers private namespaces.
TEST_F(DesktopInstance, TheGuardsNameCannotBeSquatted) {
  if (!private_namespaces_offered()) {
    GTEST_SKIP() << "this system offers no private namespaces: the guard keeps the session's "
                    "Local namespace";
  }
  PSECURITY_DESCRIPTOR deny_all = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:", SDDL_REVISION_1,
                                                                     &deny_all, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, deny_all, FALSE};
  HANDLE squat = ::CreateMutexW(&attributes, FALSE, session_mutex_name().c_str());
  ::LocalFree(deny_all);
  ASSERT_NE(squat, nullptr);
  {
    DesktopProgram program(dir("squatted"), {L"--minimized"});
    EXPECT_TRUE(wait_until([&] { return program.tray_icon_exists(); })) << program.err();
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.quit(), 0u);
  }
  ::CloseHandle(squat);
}

// The menu the shell builds, in the language the environment asks for.
TEST(DesktopMenu, LabelsFollowTheEnvironment) {
  for (const auto& c : kMenuLabelCases) {
    SCOPED_TRACE(c.name);
    ScopedEnv a("LC_ALL", c.lc_all), b("LANG", c.lang), d("LANGUAGE", c.language);
    auto menu = desktop::create_tray_menu(desktop::menu_labels(desktop::environment_language()));
    ASSERT_TRUE(menu.ok()) << menu.error();
    ASSERT_EQ(::GetMenuItemCount(*menu), 2);
    wchar_t label[64];
    ASSERT_GT(::GetMenuStringW(*menu, 0, label, 64, MF_BYPOSITION), 0);
    EXPECT_STREQ(label, c.chinese ? L"打开主窗口" : L"Open Kestrow");
    EXPECT_EQ(::GetMenuItemID(*menu, 0), desktop::kMenuOpen);
    ASSERT_GT(::GetMenuStringW(*menu, 1, label, 64, MF_BYPOSITION), 0);
    EXPECT_STREQ(label, c.chinese ? L"退出" : L"Quit");
    EXPECT_EQ(::GetMenuItemID(*menu, 1), desktop::kMenuQuit);
    ::DestroyMenu(*menu);
  }
}

}  // namespace
}  // namespace kestrow::testing
