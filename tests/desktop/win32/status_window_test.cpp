// The main window's content in kestrow.exe under Wine, driven from outside like a user: the
// pairing code against the loopback status, the actions and their errors, the start-at-sign-in
// switch against the Run key, both languages, the keyboard, and a picture of each language.
#include <windows.h>

#include <oleacc.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "beside_tests.h"
#include "credential_store.h"
#include "desktop_harness.h"
#include "loopback_client.h"
#include "platform/utf16_win.h"
#include "render_cases.h"
#include "win32/status_window.h"

namespace kestrow::testing {
namespace {

const wchar_t* const kApprovalKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The texts that differ between the two languages, as the window must show them.
struct Language {
  const wchar_t* name;
  const wchar_t* begin;
  const wchar_t* unbind;
  const wchar_t* end_session;
  const wchar_t* quit;
  const wchar_t* autostart;
  const wchar_t* pairing_title;
  const wchar_t* not_paired;
  const wchar_t* badge_not_paired;
  const wchar_t* session_idle;
  const wchar_t* update_not_checked;
  const wchar_t* version;
  const wchar_t* error_prefix;
};

const Language kEnglish{L"en",
                        L"Start pairing",
                        L"Unbind this computer",
                        L"End current session (this computer only)",
                        L"Quit Kestrow",
                        L"Start Kestrow when I sign in",
                        L"Pairing",
                        L"This computer is not paired yet.",
                        L"Not paired",
                        L"No active session.",
                        L"Not checked yet.",
                        L"Version 0.2.0",
                        L"Something went wrong: "};
const Language kChinese{L"zh",
                        L"发起配对",
                        L"解绑这台电脑",
                        L"结束当前会话（只结束本机）",
                        L"退出 Kestrow",
                        L"登录时自动启动 Kestrow",
                        L"配对",
                        L"这台电脑还没有配对。",
                        L"未配对",
                        L"当前没有进行中的会话。",
                        L"还没有检查过更新。",
                        L"版本 0.2.0",
                        L"出错了："};

// Wine takes the user's UI language from the locale of the Unix environment a program starts in,
// which a Windows program cannot change for the programs it starts: the language under test is
// the one this test program was started in (the test list runs it in both).
const Language& expected_language() {
  const char* lc_all = std::getenv("LC_ALL");
  return lc_all != nullptr && std::string_view(lc_all).substr(0, 2) == "zh" ? kChinese : kEnglish;
}

bool is_six_digits(const std::wstring& text) {
  return text.size() == 6 &&
         std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

bool shown(HWND control) { return control != nullptr && ::IsWindowVisible(control) != FALSE; }

bool checked(HWND box) { return ::SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A key typed on the keyboard: it goes to the window that has the focus.
void press(WORD key, bool shift = false) {
  std::vector<INPUT> inputs;
  const auto add = [&](WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(in);
  };
  if (shift) add(VK_SHIFT, false);
  add(key, false);
  add(key, true);
  if (shift) add(VK_SHIFT, true);
  ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// A key with Ctrl held, typed on the keyboard.
void press_ctrl(WORD key) {
  INPUT in[4]{};
  const WORD keys[4] = {VK_CONTROL, key, key, VK_CONTROL};
  for (int i = 0; i < 4; ++i) {
    in[i].type = INPUT_KEYBOARD;
    in[i].ki.wVk = keys[i];
    in[i].ki.dwFlags = i < 2 ? 0 : KEYEVENTF_KEYUP;
  }
  ::SendInput(4, in, sizeof(INPUT));
}

// A double click of the left mouse button at a point on the screen.
void double_click(POINT at) {
  ::SetCursorPos(at.x, at.y);
  INPUT in[4]{};
  for (int i = 0; i < 4; ++i) {
    in[i].type = INPUT_MOUSE;
    in[i].mi.dwFlags = i % 2 == 0 ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
  }
  ::SendInput(4, in, sizeof(INPUT));
}

std::wstring clipboard_text() {
  std::wstring text;
  if (!::OpenClipboard(nullptr)) return text;
  if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(::GlobalLock(data))) text = chars;
    ::GlobalUnlock(data);
  }
  ::CloseClipboard();
  return text;
}

void empty_clipboard() {
  if (!::OpenClipboard(nullptr)) return;
  ::EmptyClipboard();
  ::CloseClipboard();
}

// The control of `window`'s thread that has the keyboard focus.
HWND focused(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

// Where a control is in `window`'s client area.
RECT client_rect_of(HWND control, HWND window) {
  RECT r{};
  ::GetWindowRect(control, &r);
  ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The window as it is on the screen, frame included, as a 24-bit BMP file.
bool save_picture(HWND window, const std::filesystem::path& file) {
  RECT r{};
  if (!::GetWindowRect(window, &r)) return false;
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  const HDC screen = ::GetDC(nullptr);
  const HDC memory = ::CreateCompatibleDC(screen);
  const HBITMAP bitmap = ::CreateCompatibleBitmap(screen, w, h);
  const HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  ::SelectObject(memory, old);

  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = w;
  header.biHeight = h;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  const int stride = (w * 3 + 3) & ~3;
  std::vector<char> pixels(static_cast<size_t>(stride) * static_cast<size_t>(h));
  const int lines = ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(h), pixels.data(),
                                reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  if (lines != h) return false;

  BITMAPFILEHEADER file_header{};
  file_header.bfType = 0x4D42;  // "BM"
  file_header.bfOffBits = sizeof file_header + sizeof header;
  file_header.bfSize = file_header.bfOffBits + static_cast<DWORD>(pixels.size());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file_header), sizeof file_header);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  return static_cast<bool>(out);
}

// Sets the security of the user's startup-approval key: `locked` refuses every change of its
// values (reading stays allowed), otherwise full access again.
bool lock_approval_key(bool locked) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, kApprovalKey, 0, nullptr, 0, WRITE_DAC | READ_CONTROL,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  PSECURITY_DESCRIPTOR sd = nullptr;
  bool ok = ::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                locked ? L"D:P(A;;KRWD;;;WD)" : L"D:P(A;;KA;;;WD)", SDDL_REVISION_1, &sd,
                nullptr) != FALSE;
  ok = ok && ::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd) == ERROR_SUCCESS;
  ::LocalFree(sd);
  ::RegCloseKey(key);
  return ok;
}

// What a screen reader reads of a control through its accessible object: the name and the
// state (focus, unavailable).
struct Accessible {
  std::wstring name;
  LONG state = 0;
};

Accessible accessible(HWND control) {
  Accessible out;
  IAccessible* object = nullptr;
  if (FAILED(::AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT),
                                          __uuidof(IAccessible),
                                          reinterpret_cast<void**>(&object)))) {
    return out;
  }
  VARIANT self;
  ::VariantInit(&self);
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  if (SUCCEEDED(object->get_accName(self, &name)) && name != nullptr) {
    out.name = name;
    ::SysFreeString(name);
  }
  VARIANT state;
  ::VariantInit(&state);
  if (SUCCEEDED(object->get_accState(self, &state)) && state.vt == VT_I4) out.state = state.lVal;
  object->Release();
  return out;
}

// Whether this system lets a program annotate its controls' accessible names (Wine does not).
bool annotations_work() {
  IAccPropServices* services = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IAccPropServices, reinterpret_cast<void**>(&services)))) {
    return false;
  }
  const HWND probe =
      ::CreateWindowExW(0, L"STATIC", L"probe", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  wchar_t name[] = L"annotated";
  const bool works = SUCCEEDED(services->SetHwndPropStr(probe, static_cast<DWORD>(OBJID_CLIENT),
                                                        CHILDID_SELF, PROPID_ACC_NAME, name));
  ::DestroyWindow(probe);
  services->Release();
  return works;
}

// The window's events as a screen reader receives them: hooked out of context for every process
// and kept for one (Wine drops events for a hook limited to a process). They arrive through this
// thread's message queue, which `wait_for` pumps.
class WinEvents {
 public:
  struct Event {
    DWORD event;
    HWND window;
  };

  explicit WinEvents(DWORD pid) : pid_(pid) {
    receiver_ = this;
    hook_ = ::SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_LIVEREGIONCHANGED, nullptr, &record,
                              0, 0, WINEVENT_OUTOFCONTEXT);
  }
  ~WinEvents() {
    if (hook_) ::UnhookWinEvent(hook_);
    receiver_ = nullptr;
  }
  WinEvents(const WinEvents&) = delete;
  WinEvents& operator=(const WinEvents&) = delete;

  bool hooked() const { return hook_ != nullptr; }

  // Waits for an event `event` on `window` after the first `from` events; its index.
  std::optional<size_t> wait_for(DWORD event, HWND window, size_t from,
                                 std::chrono::milliseconds limit = 5s) {
    std::optional<size_t> found;
    wait_until(
        [&] {
          pump();
          for (size_t i = from; i < events_.size(); ++i) {
            if (events_[i].event == event && events_[i].window == window) {
              found = i;
              return true;
            }
          }
          return false;
        },
        limit);
    return found;
  }
  // Every event so far.
  const std::vector<Event>& events() {
    pump();
    return events_;
  }

 private:
  static void pump() {
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
  }
  static void CALLBACK record(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child,
                              DWORD, DWORD) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    if (receiver_ == nullptr || pid != receiver_->pid_ || object != OBJID_CLIENT ||
        child != CHILDID_SELF) {
      return;
    }
    receiver_->events_.push_back({event, window});
  }

  static thread_local WinEvents* receiver_;
  DWORD pid_;
  HWINEVENTHOOK hook_ = nullptr;
  std::vector<Event> events_;
};

thread_local WinEvents* WinEvents::receiver_ = nullptr;

class StatusWindow : public DesktopTest {
 protected:
  void TearDown() override {
    lock_approval_key(false);
    DesktopTest::TearDown();
  }

  // The visible static whose text is a six-digit code ("" when none is shown).
  static std::wstring shown_code(DesktopProgram& program) {
    for (HWND c : program.controls()) {
      const std::wstring text = DesktopProgram::text(c);
      if (shown(c) && is_six_digits(text)) return text;
    }
    return L"";
  }

  // The visible error line ("" when none is shown).
  static std::wstring error_line(DesktopProgram& program, const Language& lang) {
    for (HWND c : program.controls()) {
      const std::wstring text = DesktopProgram::text(c);
      if (shown(c) && text.rfind(lang.error_prefix, 0) == 0) return text;
    }
    return L"";
  }

  std::string loopback_code() { return pending_code(local_status(port)); }

  // A POST route of the loopback interface, as another program on the computer uses it.
  std::string post(const std::string& path) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    return round_trip(port, "POST " + path + " HTTP/1.1\r\nHost: " + host +
                                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
};

TEST_F(StatusWindow, ActionsShowTheLoopbackCodeAndFollowTheRules) {
  DesktopProgram program(dir("actions"));
  ASSERT_TRUE(program.wait_visible(true)) << program.err();
  const HWND begin = program.control_with_text(kEnglish.begin);
  const HWND unbind = program.control_with_text(kEnglish.unbind);
  const HWND end_session = program.control_with_text(kEnglish.end_session);
  ASSERT_NE(begin, nullptr);
  ASSERT_NE(unbind, nullptr);
  ASSERT_NE(end_session, nullptr);
  ASSERT_TRUE(wait_until([&] { return DesktopProgram::enabled(begin); }));
  EXPECT_FALSE(DesktopProgram::enabled(unbind));
  EXPECT_FALSE(DesktopProgram::enabled(end_session));
  EXPECT_NE(program.control_with_text(kEnglish.session_idle), nullptr);
  EXPECT_EQ(shown_code(program), L"");

  program.click(begin);
  const std::wstring code = shown_code(program);
  ASSERT_TRUE(is_six_digits(code));
  EXPECT_EQ(to_utf8(code), loopback_code());
  EXPECT_FALSE(DesktopProgram::enabled(begin));
  EXPECT_TRUE(DesktopProgram::enabled(unbind));

  // A disabled button's click can still reach the window: the view refuses it itself.
  for (HWND disabled : {begin, end_session}) {
    program.command(static_cast<WORD>(::GetDlgCtrlID(disabled)), BN_CLICKED, disabled);
  }
  EXPECT_EQ(shown_code(program), code);
  EXPECT_EQ(count(log(), "action pairing_begin"), 1u) << log();
  EXPECT_EQ(count(log(), "action session_end"), 0u) << log();

  program.click(unbind);
  EXPECT_EQ(shown_code(program), L"");
  EXPECT_EQ(loopback_code(), "");
  EXPECT_TRUE(DesktopProgram::enabled(begin));
  EXPECT_FALSE(DesktopProgram::enabled(unbind));
  EXPECT_EQ(count(log(), "action unbind"), 1u) << log();
  EXPECT_EQ(program.quit(), 0u);
}

// The code is text to copy into the console: Ctrl+C once it has the focus, a double click and
// Ctrl+C, and its context menu's Copy, each through the clipboard. Its spoken name stays.
TEST_F(StatusWindow, TheCodeCanBeCopied) {
  DesktopProgram program(dir("copy"));
  ASSERT_TRUE(program.wait_visible(true)) << program.err();
  ASSERT_TRUE(wait_until([&] { return program.foreground(); }));
  const HWND window = program.window();
  const HWND begin = program.control_with_text(kEnglish.begin);
  ASSERT_TRUE(wait_until([&] { return DesktopProgram::enabled(begin); }));
  ASSERT_TRUE(wait_until([&] { return focused(window) == begin; }, 3s));
  press(VK_SPACE);
  ASSERT_TRUE(wait_until([&] { return is_six_digits(shown_code(program)); }, 3s));
  const std::wstring code = shown_code(program);
  const HWND field = program.control_with_text(code);
  ASSERT_TRUE(wait_until([&] { return focused(window) == field; }, 3s));

  struct Way {
    const char* name;
    std::function<void()> copy;
  };
  const Way ways[] = {
      {"Ctrl+C with the focus", [] { press_ctrl('C'); }},
      {"double click, then Ctrl+C",
       [&] {
         press(VK_TAB);  // the focus and the selection leave the code
         RECT r{};
         ::GetWindowRect(field, &r);
         double_click({r.left + 8, (r.top + r.bottom) / 2});
         std::this_thread::sleep_for(300ms);
         press_ctrl('C');
       }},
      {"context menu, Copy",
       [&] {
         ::SendMessageW(field, EM_SETSEL, 0, -1);
         press(VK_F10, /*shift=*/true);
         std::this_thread::sleep_for(500ms);
         press('C');
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    empty_clipboard();
    way.copy();
    EXPECT_TRUE(wait_until([&] { return clipboard_text() == code; }, 3s))
        << to_utf8(clipboard_text()).value_or("?");
  }
  EXPECT_EQ(DesktopProgram::text(field), code) << "the code is read-only";
  EXPECT_EQ(program.quit(), 0u);
}

TEST_F(StatusWindow, TheHiddenWindowKeepsReadingTheStatus) {
  DesktopProgram program(dir("hidden"), {L"--minimized"});
  ASSERT_NE(program.window(), nullptr) << program.err();
  ASSERT_TRUE(wait_until([&] { return program.control_with_text(kEnglish.begin) != nullptr; }));
  // Another program starts pairing through the loopback interface.
  ASSERT_EQ(post("/api/local/pairing/begin").rfind("HTTP/1.1 200 ", 0), 0u);
  const std::string code = loopback_code();
  ASSERT_EQ(code.size(), 6u);
  std::wstring seen;
  EXPECT_TRUE(wait_until(
      [&] {
        const HWND begin = program.control_with_text(kEnglish.begin);
        seen = L"";
        for (HWND c : program.controls()) {
          const std::wstring text = DesktopProgram::text(c);
          // The window is hidden: its controls keep their own visible flag.
          if ((::GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE) && is_six_digits(text)) seen = text;
        }
        return to_utf8(seen) == code && !DesktopProgram::enabled(begin);
      },
      5s))
      << to_utf8(seen).value_or("");
  EXPECT_FALSE(program.visible());
  EXPECT_EQ(program.quit(), 0u);
}

// A start with the computer paired colours the badge before its control exists: that redraws
// no other window. The probe below is such a window, and its thread does not answer while it
// waits here: a start that asked every window on the desktop to redraw would wait for it.
TEST_F(StatusWindow, APairedStartRedrawsNoOtherWindow) {
  ASSERT_TRUE(
      open_credential_store(home() / "credential.json")->save_credential({"lnk-1", "t"}).ok());
  WNDCLASSW probe_class{};
  probe_class.lpfnWndProc = ::DefWindowProcW;
  probe_class.hInstance = ::GetModuleHandleW(nullptr);
  probe_class.lpszClassName = L"KestrowTestProbe";
  ::RegisterClassW(&probe_class);
  const HWND probe =
      ::CreateWindowExW(0, probe_class.lpszClassName, L"probe", WS_POPUP | WS_VISIBLE, 0, 0, 40, 40,
                        nullptr, nullptr, probe_class.hInstance, nullptr);
  ASSERT_NE(probe, nullptr);
  ::UpdateWindow(probe);
  ::ValidateRect(probe, nullptr);

  DesktopProgram program(dir("paired-start"), {L"--minimized"});
  ASSERT_NE(program.window(), nullptr) << program.err();
  ASSERT_TRUE(wait_until([&] {
    return DesktopProgram::enabled(
        program.control(static_cast<int>(desktop::StatusControl::kUnbind)));
  }));
  EXPECT_FALSE(::GetUpdateRect(probe, nullptr, FALSE));
  EXPECT_EQ(program.quit(), 0u);
  ::DestroyWindow(probe);
}

// A failing action shows its error with the language's prefix; the error stays through the
// status reads until the next action. The window's texts are the language's, and a picture of the
// window with a pending code is kept.
TEST_F(StatusWindow, FailedActionShowsItsErrorUntilTheNextAction) {
  const Language& lang = expected_language();
  SCOPED_TRACE(to_utf8(lang.name).value_or(""));
  DesktopProgram program(dir("failed"));
  ASSERT_TRUE(program.wait_visible(true)) << program.err();

  for (const wchar_t* text : {lang.begin, lang.unbind, lang.end_session, lang.quit, lang.autostart,
                              lang.pairing_title, lang.not_paired, lang.badge_not_paired,
                              lang.session_idle, lang.update_not_checked, lang.version}) {
    EXPECT_NE(program.control_with_text(text), nullptr) << to_utf8(text).value_or("");
  }

  const HWND begin = program.control_with_text(lang.begin);
  const HWND unbind = program.control_with_text(lang.unbind);
  ASSERT_NE(begin, nullptr);
  ASSERT_NE(unbind, nullptr);
  ASSERT_TRUE(wait_until([&] { return DesktopProgram::enabled(begin); }));
  program.click(begin);
  ASSERT_TRUE(is_six_digits(shown_code(program)));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(
      save_picture(program.window(),
                   beside_tests(L"..") / (std::wstring(L"status-window-") + lang.name + L".bmp")));

  // The credential file cannot be removed while a directory stands in its place.
  std::filesystem::create_directories(home() / "credential.json" / "blocked");
  program.click(unbind);
  const std::wstring error = error_line(program, lang);
  EXPECT_NE(error.find(L"credential.json"), std::wstring::npos) << to_utf8(error).value_or("");
  EXPECT_TRUE(is_six_digits(shown_code(program)));
  // A status read later (one every 2 s) the error is still there.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(error_line(program, lang), error);

  std::filesystem::remove_all(home() / "credential.json");
  program.click(unbind);
  EXPECT_EQ(error_line(program, lang), L"");
  EXPECT_EQ(shown_code(program), L"");
  EXPECT_EQ(program.quit(), 0u);
}

// In a window too short for its content, the error line stays in view wherever the content is
// scrolled to: held at the bottom of the view while its place after the cards is below it, at
// that place once it is in view. The controls that scroll under the held line are cut where it
// is, and no others.
TEST_F(StatusWindow, TheErrorLineStaysInViewWhileTheContentScrolls) {
  using desktop::StatusControl;
  DesktopProgram program(dir("sticky"));
  ASSERT_TRUE(program.wait_visible(true)) << program.err();
  const HWND window = program.window();
  const auto at = [&](StatusControl id) { return program.control(static_cast<int>(id)); };
  const HWND begin = at(StatusControl::kBegin);
  const HWND unbind = at(StatusControl::kUnbind);
  const HWND error = at(StatusControl::kError);
  const HWND last = at(StatusControl::kCloseHint);
  ASSERT_TRUE(wait_until([&] { return DesktopProgram::enabled(begin); }));
  // Its smallest size.
  ::SetWindowPos(window, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
  const int dpi = static_cast<int>(program.dpi());
  ASSERT_GE(program.client_size().cy, MulDiv(560, dpi, 96));

  program.click(begin);
  ASSERT_TRUE(is_six_digits(shown_code(program)));
  std::filesystem::create_directories(home() / "credential.json" / "blocked");
  program.click(unbind);
  const std::wstring text = error_line(program, kEnglish);
  ASSERT_NE(text.find(L"credential.json"), std::wstring::npos) << to_utf8(text).value_or("");
  ASSERT_TRUE(::GetWindowLongW(window, GWL_STYLE) & WS_VSCROLL);

  const auto send = [&](HWND to, UINT message, WPARAM wparam, LPARAM lparam) {
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(to, message, wparam, lparam, SMTO_ABORTIFHUNG, 5000, &ignored);
  };
  const auto scroll_bar = [&](WORD request) { send(window, WM_VSCROLL, request, 0); };
  // A turn of the wheel reaches the control with the focus, which hands it to the window.
  const auto wheel = [&](short delta) {
    RECT r{};
    ::GetWindowRect(window, &r);
    const HWND to = focused(window) != nullptr ? focused(window) : window;
    send(to, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(delta)),
         MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  };

  // At the end of the content the line is at its own place, after the last card, and no two
  // controls overlap.
  scroll_bar(SB_BOTTOM);
  const std::vector<HWND> all = program.controls();
  for (size_t i = 0; i < all.size(); ++i) {
    for (size_t j = i + 1; j < all.size(); ++j) {
      const RECT a = client_rect_of(all[i], window);
      const RECT b = client_rect_of(all[j], window);
      RECT common{};
      EXPECT_FALSE(shown(all[i]) && shown(all[j]) && ::IntersectRect(&common, &a, &b))
          << ::GetDlgCtrlID(all[i]) << " over " << ::GetDlgCtrlID(all[j]);
    }
  }
  const RECT placed = client_rect_of(error, window);
  const int after_last = placed.top - client_rect_of(last, window).top;

  enum Moves { kStill, kUp, kDown };  // which way the content goes
  struct Step {
    const char* name;
    std::function<void()> act;
    Moves moves;
    bool at_its_place;  // else held at the view's bottom
  };
  const Step steps[] = {
      {"top", [&] { scroll_bar(SB_TOP); }, kDown, false},
      {"line down", [&] { scroll_bar(SB_LINEDOWN); }, kUp, false},
      {"line down again", [&] { scroll_bar(SB_LINEDOWN); }, kUp, false},
      {"wheel down", [&] { wheel(-WHEEL_DELTA); }, kUp, false},
      {"bottom", [&] { scroll_bar(SB_BOTTOM); }, kUp, true},
      {"line up", [&] { scroll_bar(SB_LINEUP); }, kDown, false},
      {"wheel up", [&] { wheel(WHEEL_DELTA); }, kDown, false},
      {"page down", [&] { scroll_bar(SB_PAGEDOWN); }, kUp, true},
      {"top again", [&] { scroll_bar(SB_TOP); }, kDown, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const int before = client_rect_of(last, window).top;
    step.act();
    const int now = client_rect_of(last, window).top;
    const Moves went = now < before ? kUp : now > before ? kDown : kStill;
    EXPECT_EQ(went, step.moves) << before << " -> " << now;

    RECT client{};
    ::GetClientRect(window, &client);
    const RECT r = client_rect_of(error, window);
    EXPECT_TRUE(shown(error));
    EXPECT_EQ(DesktopProgram::text(error), text);
    RECT inside{};
    ::IntersectRect(&inside, &r, &client);
    EXPECT_TRUE(::EqualRect(&inside, &r))
        << r.top << ".." << r.bottom << " in 0.." << client.bottom;
    // Its own place, or the view's bottom less the page's margin when that is higher.
    const int held = client.bottom - MulDiv(12, dpi, 96) - (r.bottom - r.top);
    EXPECT_EQ(r.top, std::min(now + after_last, held));
    EXPECT_EQ(r.top == now + after_last, step.at_its_place) << r.top;

    // Whatever lies under the line is cut out of the control there; the rest are whole.
    for (const HWND c : program.controls()) {
      if (c == error || !shown(c)) continue;
      const RECT cr = client_rect_of(c, window);
      RECT under{};
      const bool covered = ::IntersectRect(&under, &cr, &r) != FALSE;
      const HRGN region = ::CreateRectRgn(0, 0, 0, 0);
      const bool cut = ::GetWindowRgn(c, region) != ERROR;
      ::OffsetRect(&under, -cr.left, -cr.top);
      EXPECT_EQ(cut, covered) << ::GetDlgCtrlID(c);
      if (cut && covered) {
        EXPECT_FALSE(::RectInRegion(region, &under)) << ::GetDlgCtrlID(c);
      }
      ::DeleteObject(region);
    }
  }
  EXPECT_EQ(program.quit(), 0u);
}

// Through the interfaces screen readers use: every control's name and state, the pairing code
// and an error announced as they appear, and the focus never left on a button that its own
// press disabled.
TEST_F(StatusWindow, ScreenReadersHearTheCodeAndTheErrors) {
  ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  DesktopProgram program(dir("reader"));
  ASSERT_TRUE(program.wait_visible(true)) << program.err();
  const HWND window = program.window();
  const HWND begin = program.control_with_text(kEnglish.begin);
  const HWND unbind = program.control_with_text(kEnglish.unbind);
  const HWND box = program.control_with_text(kEnglish.autostart);
  ASSERT_NE(begin, nullptr);
  ASSERT_NE(unbind, nullptr);
  ASSERT_TRUE(wait_until([&] { return DesktopProgram::enabled(begin) && checked(box); }));

  // What is read of the shown controls, in reading order: the role from the class and style
  // (Wine's objects do not tell it), the name and the state from the accessible object.
  std::vector<std::string> read;
  for (const HWND c : program.controls()) {
    if (!shown(c)) continue;
    const Accessible a = accessible(c);
    std::string role = "text";
    if (DesktopProgram::class_name(c) == L"Button") {
      const auto type = ::GetWindowLongW(c, GWL_STYLE) & BS_TYPEMASK;
      role = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX ? "check box" : "button";
      if (role == "check box") role += checked(c) ? " (checked)" : " (not checked)";
    }
    if (a.state & STATE_SYSTEM_UNAVAILABLE) role += " (unavailable)";
    read.push_back(role + ": " + to_utf8(a.name).value_or("?"));
  }
  const std::vector<std::string> expected = {
      "text: ",  // the icon, decoration only
      "text: Kestrow",
      "text: Version 0.2.0",
      "text: Not paired",
      "text: Pairing",
      "text: This computer is not paired yet.",
      "button: Start pairing",
      "button (unavailable): Unbind this computer",
      "text: Session",
      "text: No active session.",
      "button (unavailable): End current session (this computer only)",
      "text: Updates",
      "text: Not checked yet.",
      "text: Updates are checked automatically at startup and every hour. An active session is "
      "never interrupted.",
      "text: Settings",
      "check box (checked): Start Kestrow when I sign in",
      "text: When on, Kestrow starts quietly in the system tray after you sign in. You can turn "
      "this off at any time.",
      "button: Quit Kestrow",
      "text: Closing the window keeps Kestrow running in the system tray.",
  };
  EXPECT_EQ(read, expected);

  WinEvents events(program.pid());
  ASSERT_TRUE(events.hooked());

  // Start pairing: the code is announced, and the focus moves to it from the button its press
  // disabled.
  size_t mark = events.events().size();
  program.click(begin);
  const std::wstring code = shown_code(program);
  ASSERT_TRUE(is_six_digits(code));
  const HWND code_control = program.control_with_text(code);
  EXPECT_TRUE(events.wait_for(EVENT_OBJECT_LIVEREGIONCHANGED, code_control, mark));
  EXPECT_TRUE(events.wait_for(EVENT_OBJECT_FOCUS, code_control, mark));
  EXPECT_EQ(focused(window), code_control);
  std::wstring spoken = L"Pairing code";
  for (const wchar_t digit : code) spoken += std::wstring(L" ") + digit;
  EXPECT_EQ(to_utf8(accessible(code_control).name), to_utf8(annotations_work() ? spoken : code));
  EXPECT_TRUE(accessible(begin).state & STATE_SYSTEM_UNAVAILABLE);

  // A failed unbind: the error line is announced; the button stays usable and keeps the focus.
  std::filesystem::create_directories(home() / "credential.json" / "blocked");
  mark = events.events().size();
  program.click(unbind);
  const std::wstring error = error_line(program, kEnglish);
  ASSERT_NE(error, L"");
  const HWND error_control = program.control_with_text(error);
  EXPECT_TRUE(events.wait_for(EVENT_OBJECT_LIVEREGIONCHANGED, error_control, mark));
  EXPECT_EQ(to_utf8(accessible(error_control).name), to_utf8(error));
  EXPECT_EQ(focused(window), unbind);
  EXPECT_TRUE(DesktopProgram::enabled(unbind));

  // The unbind that works: the focus goes back to Start pairing.
  std::filesystem::remove_all(home() / "credential.json");
  mark = events.events().size();
  program.click(unbind);
  EXPECT_EQ(shown_code(program), L"");
  EXPECT_TRUE(events.wait_for(EVENT_OBJECT_FOCUS, begin, mark));
  EXPECT_EQ(focused(window), begin);
  // The hidden code control no longer holds the old code, as its text or its spoken name.
  EXPECT_EQ(to_utf8(DesktopProgram::text(code_control)), "");
  EXPECT_EQ(to_utf8(accessible(code_control).name), "");

  // A status read (one every 2 s) that changes nothing moves nothing and announces nothing.
  mark = events.events().size();
  EXPECT_FALSE(events.wait_for(EVENT_OBJECT_FOCUS, begin, mark, 2500ms));
  for (size_t i = mark; i < events.events().size(); ++i) {
    const DWORD e = events.events()[i].event;
    EXPECT_TRUE(e != EVENT_OBJECT_FOCUS && e != EVENT_OBJECT_LIVEREGIONCHANGED) << i;
  }
  EXPECT_EQ(focused(window), begin);
  EXPECT_EQ(program.quit(), 0u);
  ::CoUninitialize();
}

TEST_F(StatusWindow, TheSwitchShowsTheSystemsRegistration) {
  DesktopProgram program(dir("switch"));
  ASSERT_TRUE(program.wait_visible(true)) << program.err();
  const HWND box = program.control_with_text(kEnglish.autostart);
  ASSERT_NE(box, nullptr);
  // The first start registered the program; the box shows it.
  ASSERT_TRUE(wait_until([&] { return checked(box); }));
  ASSERT_TRUE(run_value().has_value());

  program.click(box);
  EXPECT_FALSE(checked(box));
  EXPECT_FALSE(run_value().has_value());
  EXPECT_NE(log().find("autostart set on=false now=false"), std::string::npos) << log();
  program.click(box);
  EXPECT_TRUE(checked(box));
  EXPECT_TRUE(run_value().has_value());
  EXPECT_NE(log().find("autostart set on=true now=true"), std::string::npos) << log();
  EXPECT_EQ(error_line(program, kEnglish), L"");
  EXPECT_EQ(program.quit(), 0u);
}

// A change that fails shows the error, and the box then shows what the system reports: the old
// state when nothing changed, the new one when only the settings file could not be written.
TEST_F(StatusWindow, AFailedSwitchShowsTheErrorAndTheSystemsState) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& home)> block;
    std::function<void(const std::filesystem::path& home)> unblock;
    const wchar_t* error_part;
    bool registered_after;
  };
  const Case cases[] = {
      {"registration refused", [](const auto&) { ASSERT_TRUE(lock_approval_key(true)); },
       [](const auto&) { ASSERT_TRUE(lock_approval_key(false)); }, L"remove startup approval: ",
       true},
      {"settings file blocked",
       [](const auto& home) {
         std::filesystem::remove(home / "shell-state.json");
         std::filesystem::create_directories(home / "shell-state.json" / "blocked");
       },
       [](const auto& home) { std::filesystem::remove_all(home / "shell-state.json"); },
       L"(os error 5)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_run_value();
    std::filesystem::remove_all(home());
    DesktopProgram program(dir(c.name));
    ASSERT_TRUE(program.wait_visible(true)) << program.err();
    const HWND box = program.control_with_text(kEnglish.autostart);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(wait_until([&] { return checked(box); }));

    c.block(home());
    program.click(box);
    const std::wstring error = error_line(program, kEnglish);
    EXPECT_NE(error.find(c.error_part), std::wstring::npos) << to_utf8(error).value_or("");
    EXPECT_EQ(run_value().has_value(), c.registered_after);
    EXPECT_EQ(checked(box), c.registered_after);
    EXPECT_EQ(log().find("autostart set"), std::string::npos) << log();
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(error_line(program, kEnglish), error);

    // The next change that succeeds takes the error away.
    c.unblock(home());
    program.click(box);
    EXPECT_EQ(error_line(program, kEnglish), L"");
    EXPECT_EQ(checked(box), !c.registered_after);
    EXPECT_EQ(run_value().has_value(), !c.registered_after);
    EXPECT_EQ(program.quit(), 0u);
  }
}

// The shared render cases that the program can be brought to: each is set up in the home (a
// credential, a release manifest) or by a click, and the window is read back element by element.
// Cases it cannot reach (an active session, an expiry, other versions) stay with the page
// model's test.
TEST_F(StatusWindow, RendersTheSharedCasesItCanReach) {
  using desktop::StatusControl;
  struct Reachable {
    const char* name;
    const char* published;  // the manifest's version and minimum; null: no manifest
    const char* minimum;
    bool paired;
    bool begin;  // Start pairing pressed
  };
  const Reachable reachable[] = {
      {"unpaired", nullptr, nullptr, false, false},
      {"pending without expiry", nullptr, nullptr, false, true},
      {"paired", nullptr, nullptr, true, false},
      {"verdict up_to_date", "0.2.0", "0.1.0", false, false},
      {"verdict available", "0.3.0", "0.1.0", false, false},
      {"verdict forced", "0.2.1", "0.2.1", false, false},
      {"verdict ahead", "0.1.0", "0.1.0", false, false},
  };
  const nlohmann::json table = nlohmann::json::parse(kRenderCases).at("render");
  const char* lang = expected_language().name == std::wstring(L"zh") ? "zh" : "en";
  for (const Reachable& r : reachable) {
    SCOPED_TRACE(std::string(r.name) + " (" + lang + ")");
    const auto c = std::find_if(table.begin(), table.end(),
                                [&](const nlohmann::json& c) { return c.at("name") == r.name; });
    ASSERT_NE(c, table.end());
    std::filesystem::remove_all(home() / "credential.json");
    std::filesystem::remove_all(home() / "release");
    if (r.paired) {
      ASSERT_TRUE(
          open_credential_store(home() / "credential.json")->save_credential({"lnk-1", "t"}).ok());
    }
    if (r.published) {
      std::filesystem::create_directories(home() / "release");
      std::ofstream(home() / "release" / "latest.json")
          << R"({"version":")" << r.published << R"(","min_supported_version":")" << r.minimum
          << R"(","platforms":{}})";
    }
    DesktopProgram program(dir(r.name));
    ASSERT_TRUE(program.wait_visible(true)) << program.err();
    const auto at = [&](StatusControl id) { return program.control(static_cast<int>(id)); };
    ASSERT_TRUE(wait_until([&] {
      return DesktopProgram::enabled(at(StatusControl::kBegin)) ||
             DesktopProgram::enabled(at(StatusControl::kUnbind));
    }));
    if (r.begin) {
      program.click(at(StatusControl::kBegin));
      ASSERT_TRUE(wait_until([&] { return shown(at(StatusControl::kPendingCode)); }));
    }

    const nlohmann::json& status = c->at("status");
    for (const std::string_view element : desktop::kPageElementIds) {
      const std::string name(element);
      if (!c->at("elements").contains(name)) continue;
      SCOPED_TRACE(name);
      const nlohmann::json& e = c->at("elements").at(name);
      const HWND control = at(desktop::control_of(*desktop::page_element(element)));
      ASSERT_NE(control, nullptr);
      if (e.contains("shown")) {
        EXPECT_EQ(shown(control), e.at("shown").get<bool>());
      }
      if (e.contains("enabled")) {
        EXPECT_EQ(DesktopProgram::enabled(control), e.at("enabled").get<bool>());
      }
      if (!e.contains("text")) continue;
      const std::string text = to_utf8(DesktopProgram::text(control)).value_or("?");
      const nlohmann::json& want = e.at("text");
      const std::string expected =
          want.is_string() ? want.get<std::string>() : want.at(lang).get<std::string>();
      if (name == "pendingCode") {
        // The program's own code, as the loopback interface reports it.
        EXPECT_EQ(text, loopback_code());
      } else if (name != "version" || status.at("version") == "0.2.0") {
        EXPECT_EQ(text, expected);
      }
    }
  }
}

// The shared interaction cases that the program can be brought to, step by step: each step's
// press is a click on the real control and each poll the program's own, with the home or the
// loopback interface prepared before it so that the commands answer as the case says. After each
// step the focus, the announcements (live-region events), the error line and the switch are read
// back. Cases it cannot reach (an active session, a failing status read) stay with the
// presenter's test.
TEST_F(StatusWindow, FollowsTheSharedInteractionsItCanReach) {
  using desktop::StatusControl;
  ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  using Prepare = std::function<void(DesktopProgram&)>;
  const auto nothing = [](DesktopProgram&) {};
  const auto block_credential = [&](DesktopProgram&) {
    std::filesystem::create_directories(home() / "credential.json" / "blocked");
  };
  struct Reachable {
    const char* name;
    Prepare start;               // after the window is up, before the first step
    std::vector<Prepare> steps;  // before each step; the steps the program can reach
  };
  const Reachable reachable[] = {
      {"a press that disables its own button hands the focus to what comes next",
       nothing,
       {nothing, nothing}},
      {"an action failing twice is announced twice and keeps the focus on its button",
       [&](DesktopProgram& program) {
         program.click(program.control(static_cast<int>(StatusControl::kBegin)));
         ASSERT_TRUE(wait_until([&] { return is_six_digits(shown_code(program)); }));
       },
       {block_credential, nothing,
        [&](DesktopProgram&) { std::filesystem::remove_all(home() / "credential.json"); }}},
      {"after a refused change the switch shows the state the system reads back",
       nothing,
       {[](DesktopProgram&) { ASSERT_TRUE(lock_approval_key(true)); },
        [&](DesktopProgram&) {
          ASSERT_TRUE(lock_approval_key(false));
          std::filesystem::remove(home() / "shell-state.json");
          std::filesystem::create_directories(home() / "shell-state.json" / "blocked");
        },
        [&](DesktopProgram&) { std::filesystem::remove_all(home() / "shell-state.json"); }}},
      {"a poll that hides the focused code hands the focus on; one that changes nothing moves "
       "nothing",
       nothing,
       {nothing, nothing,
        [&](DesktopProgram&) {
          // Another program unbinds through the loopback interface.
          ASSERT_EQ(post("/api/local/unbind").rfind("HTTP/1.1 200 ", 0), 0u);
        }}},
  };
  const nlohmann::json table = nlohmann::json::parse(kRenderCases).at("interactions");
  for (const Reachable& r : reachable) {
    SCOPED_TRACE(r.name);
    const auto c = std::find_if(table.begin(), table.end(),
                                [&](const nlohmann::json& c) { return c.at("name") == r.name; });
    ASSERT_NE(c, table.end());
    clear_run_value();
    std::filesystem::remove_all(home());
    DesktopProgram program(dir("interactions " + std::to_string(&r - reachable)));
    ASSERT_TRUE(program.wait_visible(true)) << program.err();
    ASSERT_TRUE(wait_until([&] { return program.foreground(); }));
    const HWND window = program.window();
    const auto at = [&](const nlohmann::json& element) {
      return program.control(static_cast<int>(
          desktop::control_of(*desktop::page_element(element.get<std::string>()))));
    };
    const HWND box = program.control(static_cast<int>(StatusControl::kAutostart));
    // The first start registers the program: a case starting with the switch on is reachable,
    // and the switch does not matter to the others.
    const bool autostart = c->at("start").at("cmd_get_autostart").at("value");
    ASSERT_TRUE(wait_until(
        [&] { return DesktopProgram::enabled(at("btnBegin")) && (!autostart || checked(box)); }));
    r.start(program);
    WinEvents events(program.pid());
    ASSERT_TRUE(events.hooked());

    for (size_t i = 0; i < r.steps.size(); ++i) {
      const nlohmann::json& step = c->at("steps").at(i);
      SCOPED_TRACE("step " + std::to_string(i + 1));
      r.steps[i](program);
      const size_t mark = events.events().size();
      if (step.contains("press")) {
        program.click(at(step.at("press")));
      } else {
        std::this_thread::sleep_for(2500ms);  // a poll (one every 2 s)
      }
      const HWND want = at(step.at("focus"));
      EXPECT_TRUE(wait_until([&] { return focused(window) == want; }, 3s))
          << "focus on " << ::GetDlgCtrlID(focused(window));
      for (const auto& element : step.at("announces")) {
        EXPECT_TRUE(events.wait_for(EVENT_OBJECT_LIVEREGIONCHANGED, at(element), mark)) << element;
      }
      std::this_thread::sleep_for(300ms);
      size_t live = 0;
      for (size_t e = mark; e < events.events().size(); ++e) {
        live += events.events()[e].event == EVENT_OBJECT_LIVEREGIONCHANGED ? 1 : 0;
      }
      EXPECT_EQ(live, step.at("announces").size());
      EXPECT_EQ(shown(at("errorBox")), step.at("error_shown").get<bool>());
      if (step.contains("checked")) {
        EXPECT_EQ(checked(box), step.at("checked").get<bool>());
      }
    }
    EXPECT_EQ(program.quit(), 0u);
  }
  ::CoUninitialize();
}

TEST_F(StatusWindow, TheKeyboardReachesEveryControlInReadingOrder) {
  DesktopProgram program(dir("keyboard"));
  ASSERT_TRUE(program.wait_visible(true)) << program.err();
  ASSERT_TRUE(wait_until([&] { return program.foreground(); }));
  const HWND window = program.window();
  const HWND begin = program.control_with_text(kEnglish.begin);
  const HWND unbind = program.control_with_text(kEnglish.unbind);
  const HWND box = program.control_with_text(kEnglish.autostart);
  const HWND quit = program.control_with_text(kEnglish.quit);
  ASSERT_TRUE(wait_until([&] { return checked(box); }));
  const auto focus_after = [&](WORD key, bool shift, HWND want) {
    press(key, shift);
    return wait_until([&] { return focused(window) == want; }, 3s);
  };

  // The first control has the focus; the disabled ones are skipped, and Tab wraps around.
  ASSERT_TRUE(wait_until([&] { return focused(window) == begin; }, 3s));
  EXPECT_TRUE(focus_after(VK_TAB, false, box));
  EXPECT_TRUE(focus_after(VK_TAB, false, quit));
  EXPECT_TRUE(focus_after(VK_TAB, false, begin));
  EXPECT_TRUE(focus_after(VK_TAB, true, quit));
  EXPECT_TRUE(focus_after(VK_TAB, true, box));
  EXPECT_TRUE(focus_after(VK_TAB, true, begin));

  // Space presses the focused button; as it is disabled, the focus moves to the new code.
  press(VK_SPACE);
  ASSERT_TRUE(wait_until([&] { return is_six_digits(shown_code(program)); }, 3s));
  EXPECT_EQ(to_utf8(shown_code(program)), loopback_code());
  const HWND code = program.control_with_text(shown_code(program));
  EXPECT_TRUE(wait_until([&] { return focused(window) == code; }, 3s));
  // Tab goes on from the code; Enter presses the button, and the focus returns to Start pairing.
  EXPECT_TRUE(focus_after(VK_TAB, false, unbind));
  press(VK_RETURN);
  EXPECT_TRUE(wait_until([&] { return shown_code(program).empty(); }, 3s));
  EXPECT_EQ(loopback_code(), "");
  EXPECT_TRUE(wait_until([&] { return focused(window) == begin; }, 3s));
  // Space on the switch.
  EXPECT_TRUE(focus_after(VK_TAB, false, box));
  press(VK_SPACE);
  EXPECT_TRUE(wait_until([&] { return !checked(box); }, 3s));
  EXPECT_FALSE(run_value().has_value());
  // Enter on Quit ends the program.
  EXPECT_TRUE(focus_after(VK_TAB, false, quit));
  press(VK_RETURN);
  EXPECT_EQ(program.wait_exit(), 0u);
}

}  // namespace
}  // namespace kestrow::testing
