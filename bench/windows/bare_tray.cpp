// The yardstick for kestrow.exe's own cost: a bare Win32 tray program with the same kind of window
// (520 × 700 logical pixels, per-monitor DPI aware, created hidden, closing hides it, common
// controls version 6 through the same manifest), the same icon group in its resources, a
// notification-area icon with a two-item menu, and a 2 s timer like the window's status poll.
// "--minimized" leaves the window hidden; otherwise it is shown at start. Not part of Kestrow.
// Built twice: bare_tray.exe holds a text, a button and a check box; bare_tray_full.exe
// (BARE_TRAY_FULL_WINDOW) holds the controls of Kestrow's status window, of the same classes and
// styles with its English texts, so that what it costs to make them is counted on both sides and
// the ratio is Kestrow's own cost.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <cwchar>

namespace {

constexpr UINT kTrayMessage = WM_APP + 1;
constexpr UINT kOpen = 1;
constexpr UINT kQuit = 2;
constexpr UINT_PTR kPoll = 1;
#ifdef BARE_TRAY_FULL_WINDOW
constexpr DWORD kText = SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL;
#endif

HMENU menu = nullptr;

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      ::ShowWindow(window, SW_HIDE);
      return 0;
    case WM_TIMER:
      return 0;
    case kTrayMessage:
      if (LOWORD(lparam) == WM_CONTEXTMENU || LOWORD(lparam) == NIN_SELECT) {
        ::SetForegroundWindow(window);
        const UINT chosen = static_cast<UINT>(
            ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, GET_X_LPARAM(wparam),
                             GET_Y_LPARAM(wparam), 0, window, nullptr));
        ::PostMessageW(window, WM_NULL, 0, 0);
        if (chosen == kOpen) ::ShowWindow(window, SW_SHOW);
        if (chosen == kQuit) ::PostQuitMessage(0);
      }
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int) {
  const bool minimized = std::wcsstr(command_line, L"--minimized") != nullptr;

  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.hIcon = static_cast<HICON>(
      ::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                   ::GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  window_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = L"BareTrayWindow";
  ::RegisterClassExW(&window_class);
  const UINT dpi = ::GetDpiForSystem();
  HWND window = ::CreateWindowExW(0, window_class.lpszClassName, L"Bare tray", WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, MulDiv(520, dpi, 96),
                                  MulDiv(700, dpi, 96), nullptr, nullptr, instance, nullptr);
  const struct {
    const wchar_t* type;
    const wchar_t* text;
    DWORD style;
  } kControls[] = {
#ifdef BARE_TRAY_FULL_WINDOW
      // Hidden at first, as in Kestrow's: the code's hint, the code, its expiry and the error line.
      {L"STATIC", L"", WS_VISIBLE | SS_OWNERDRAW},
      {L"STATIC", L"Kestrow", WS_VISIBLE | kText},
      {L"STATIC", L"v0.2.0", WS_VISIBLE | kText},
      {L"STATIC", L"", WS_VISIBLE | SS_OWNERDRAW},
      {L"STATIC", L"Pairing", WS_VISIBLE | kText},
      {L"STATIC", L"This computer is not paired yet.", WS_VISIBLE | kText},
      {L"STATIC", L"Enter this code in the cloud console to finish pairing:", kText},
      {L"EDIT", L"", ES_READONLY | ES_AUTOHSCROLL | ES_LEFT | WS_TABSTOP | WS_GROUP},
      {L"STATIC", L"", kText},
      {L"BUTTON", L"Start pairing", WS_VISIBLE | BS_PUSHBUTTON | BS_NOTIFY | WS_TABSTOP | WS_GROUP},
      {L"BUTTON", L"Unbind this computer", WS_VISIBLE | BS_PUSHBUTTON | BS_NOTIFY | WS_TABSTOP},
      {L"STATIC", L"Session", WS_VISIBLE | kText},
      {L"STATIC", L"No active session.", WS_VISIBLE | kText},
      {L"BUTTON", L"End current session (this computer only)",
       WS_VISIBLE | BS_PUSHBUTTON | BS_NOTIFY | WS_TABSTOP | WS_GROUP},
      {L"STATIC", L"Updates", WS_VISIBLE | kText},
      {L"STATIC", L"Not checked yet.", WS_VISIBLE | kText},
      {L"STATIC",
       L"Updates are checked automatically at startup and every hour. An active session is "
       L"never interrupted.",
       WS_VISIBLE | kText},
      {L"STATIC", L"Settings", WS_VISIBLE | kText},
      {L"BUTTON", L"Start Kestrow when I sign in",
       WS_VISIBLE | BS_CHECKBOX | BS_LEFTTEXT | BS_MULTILINE | BS_NOTIFY | WS_TABSTOP | WS_GROUP},
      {L"STATIC",
       L"When on, Kestrow starts quietly in the system tray after you sign in. You can turn this "
       L"off at any time.",
       WS_VISIBLE | kText},
      {L"BUTTON", L"Quit Kestrow", WS_VISIBLE | BS_PUSHBUTTON | BS_NOTIFY | WS_TABSTOP | WS_GROUP},
      {L"STATIC", L"Closing the window keeps Kestrow running in the system tray.",
       WS_VISIBLE | kText},
      {L"STATIC", L"", SS_OWNERDRAW},
#else
      {L"STATIC", L"Not paired", WS_VISIBLE | SS_LEFT},
      {L"BUTTON", L"Start pairing", WS_VISIBLE | BS_PUSHBUTTON | WS_TABSTOP},
      {L"BUTTON", L"Start at sign-in", WS_VISIBLE | BS_AUTOCHECKBOX | WS_TABSTOP},
#endif
  };
  int top = 16;
  for (const auto& c : kControls) {
    ::CreateWindowExW(0, c.type, c.text, WS_CHILD | c.style, 16, top, 200, 28, window, nullptr,
                      instance, nullptr);
    top += 40;
  }

  menu = ::CreatePopupMenu();
  ::AppendMenuW(menu, MF_STRING, kOpen, L"Open");
  ::AppendMenuW(menu, MF_STRING, kQuit, L"Quit");
  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = window;
  icon.uID = 1;
  icon.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
  icon.uCallbackMessage = kTrayMessage;
  icon.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                               ::GetSystemMetrics(SM_CXSMICON),
                                               ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  std::wcscpy(icon.szTip, L"Bare tray");
  ::Shell_NotifyIconW(NIM_ADD, &icon);
  icon.uVersion = NOTIFYICON_VERSION_4;
  ::Shell_NotifyIconW(NIM_SETVERSION, &icon);
  ::SetTimer(window, kPoll, 2000, nullptr);
  if (!minimized) {
    ::ShowWindow(window, SW_SHOW);
    ::SetForegroundWindow(window);
  }

  MSG message{};
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  ::Shell_NotifyIconW(NIM_DELETE, &icon);
  return 0;
}
