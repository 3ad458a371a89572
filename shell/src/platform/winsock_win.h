// The Winsock calls the program makes. The library is loaded from the system folder, and
// started, by the first listener: a windowed start does not wait for it before its window shows,
// since the web server's own thread is the first to need it.
#pragma once

#include <winsock2.h>

namespace kestrow {

struct Winsock {
  decltype(::WSAGetLastError)* last_error = nullptr;
  decltype(::WSASocketW)* open = nullptr;
  decltype(::closesocket)* close = nullptr;
  decltype(::setsockopt)* set_option = nullptr;
  decltype(::bind)* bind = nullptr;
  decltype(::listen)* listen = nullptr;
  decltype(::accept)* accept = nullptr;
  decltype(::getsockname)* local_address = nullptr;
  decltype(::getpeername)* peer_address = nullptr;
  decltype(::ioctlsocket)* control = nullptr;
  decltype(::recv)* receive = nullptr;
  decltype(::send)* send = nullptr;
  decltype(::WSAPoll)* poll = nullptr;
};

// Loaded and started once per process, and never stopped: the server runs until the process
// ends. nullptr when the library or one of its calls is missing, or it cannot start; the reason
// is then the thread's last error.
const Winsock* winsock();

}  // namespace kestrow
