// A loopback client that runs under Wine: sends the bytes of a file to 127.0.0.1:PORT in one
// write and copies the whole answer to standard output, byte for byte. A server that serves
// only its own account sees a Windows process here, which a Linux client under Wine is not.
// Usage: wire_client PORT FILE
#include "loopback_client.h"

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[2], std::ios::binary);
  const std::string request{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string answer =
      kestrow::testing::round_trip(static_cast<std::uint16_t>(std::atoi(argv[1])), request);
  // Straight to the handle: the C library's text mode would add carriage returns.
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), answer.data(), static_cast<DWORD>(answer.size()),
              &written, nullptr);
  return 0;
}
