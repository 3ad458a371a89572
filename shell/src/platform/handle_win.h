// An owned Windows handle, closed when it goes out of scope. Both failure values of the API
// (null from OpenProcess and the like, INVALID_HANDLE_VALUE from CreateFile) mean no handle.
#pragma once

#include <windows.h>

namespace kestrow {

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // Closes now so that a failing close is reported.
  bool close() {
    const HANDLE handle = handle_;
    handle_ = nullptr;
    return ::CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

}  // namespace kestrow
