// The yardstick for kestrow.exe's own cost: a bare Win32 tray program with the same kind of window
// (520 × 700 logical pixels, per-monitor DPI aware, created hidden, closing hides it, a text, a
// button and a check box of the common controls, version 6 through the same manifest), the same
// icon group in its resources, a notification-area icon with a two-item menu, and a 2 s timer
// like the window's status poll. "--minimized" leaves the window hidden; otherwise it is shown at
// start. Not part of Kestrow.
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
  } kControls[] = {{L"STATIC", L"Not paired", SS_LEFT},
                   {L"BUTTON", L"Start pairing", BS_PUSHBUTTON | WS_TABSTOP},
                   {L"BUTTON", L"Start at sign-in", BS_AUTOCHECKBOX | WS_TABSTOP}};
  int top = 16;
  for (const auto& c : kControls) {
    ::CreateWindowExW(0, c.type, c.text, WS_CHILD | WS_VISIBLE | c.style, 16, top, 200, 28, window,
                      nullptr, instance, nullptr);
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
