// CPU time of a running process, for the tests that prove a program waits instead of spinning.
#pragma once

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace kestrow::testing {

// User and system time the process `pid` has used so far; zero once it is gone.
inline std::chrono::milliseconds cpu_time(long long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto end_of_name = stat.rfind(')');
  if (end_of_name == std::string::npos) return {};
  // The fields after the command name, which may hold blanks: state first, utime 12th.
  std::istringstream fields(stat.substr(end_of_name + 2));
  std::string field;
  long ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::stol(field);
  }
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

}  // namespace kestrow::testing
