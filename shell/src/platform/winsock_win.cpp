/*
 * Loads Winsock at run time and exposes its calls through one table. Each call is resolved by name
 * from the system folder, and then Winsock 2.2 is started. The function-local static in winsock()
 * does this once, on first use. Afterwards winsock() returns either the table or nullptr, with the
 * stored error set as the thread's last error.
 */
#include "platform/winsock_win.h"

#include "platform/system_library_win.h"

namespace kestrow {
namespace {

template <typename F>
F* ws2(const char* name) {
  return system_function<F>(L"ws2_32.dll", name);
}

// The table when every call is there and Winsock started, with its failure otherwise.
struct Loaded {
  Winsock calls;
  int error = 0;
};

Loaded load() {
  Loaded out{{
      .last_error = ws2<decltype(::WSAGetLastError)>("WSAGetLastError"),
      .open = ws2<decltype(::WSASocketW)>("WSASocketW"),
      .close = ws2<decltype(::closesocket)>("closesocket"),
      .set_option = ws2<decltype(::setsockopt)>("setsockopt"),
      .bind = ws2<decltype(::bind)>("bind"),
      .listen = ws2<decltype(::listen)>("listen"),
      .accept = ws2<decltype(::accept)>("accept"),
      .local_address = ws2<decltype(::getsockname)>("getsockname"),
      .peer_address = ws2<decltype(::getpeername)>("getpeername"),
      .control = ws2<decltype(::ioctlsocket)>("ioctlsocket"),
      .receive = ws2<decltype(::recv)>("recv"),
      .send = ws2<decltype(::send)>("send"),
      .poll = ws2<decltype(::WSAPoll)>("WSAPoll"),
  }};
  const auto startup = ws2<decltype(::WSAStartup)>("WSAStartup");
  const Winsock& c = out.calls;
  // If any call is missing, the whole table fails with ERROR_PROC_NOT_FOUND and WSAStartup is
  // never run.
  if (startup == nullptr || !c.last_error || !c.open || !c.close || !c.set_option || !c.bind ||
      !c.listen || !c.accept || !c.local_address || !c.peer_address || !c.control || !c.receive ||
      !c.send || !c.poll) {
    out.error = ERROR_PROC_NOT_FOUND;
    return out;
  }
  WSADATA data{};
  // Zero on success, otherwise WSAStartup's error code, which every later winsock() call then
  // reports.
  out.error = startup(MAKEWORD(2, 2), &data);
  return out;
}

}  // namespace

const Winsock* winsock() {
  static const Loaded loaded = load();
  if (loaded.error != 0) {
    ::SetLastError(static_cast<DWORD>(loaded.error));
    return nullptr;
  }
  return &loaded.calls;
}

}  // namespace kestrow
