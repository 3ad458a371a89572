#pragma once

#include <string>

namespace kestrow {

// "<system description> (os error N)" for an OS error code (errno here).
std::string os_error_text(int code);

// The same for the calling thread's last OS error.
std::string last_os_error();

}  // namespace kestrow
