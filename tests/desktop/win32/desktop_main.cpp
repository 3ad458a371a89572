// The desktop tests' entry. Output unbuffered, so that a test that hangs still shows how far it
// came when CTest stops it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // Wine starts its desktop process (explorer.exe) for the first program that needs one, and
  // that process keeps the program's output files open for good: here that is this program, so
  // the programs under test keep theirs to themselves.
  (void)::GetDesktopWindow();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
