// Launch times of the windowed kestrow.exe, run under Wine on a display with a window manager
// (as scripts/test-windows.sh sets up): from CreateProcess to the window on screen, and a second
// launch's whole life while an instance runs. Prints the median and the range of each.
//   wine windows_desktop_bench.exe [runs]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "desktop_harness.h"

namespace {

using namespace kestrow::testing;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  std::printf("%-36s median %7.1f ms  (min %.1f, max %.1f, %zu runs)\n", what,
              samples[samples.size() / 2], samples.front(), samples.back(), samples.size());
}

// What any process costs here: Wine starting a program that ends at once.
std::vector<double> baseline(int runs) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    wchar_t command[] = L"cmd.exe /c exit";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const auto start = Clock::now();
    if (!::CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &info)) {
      continue;
    }
    ::WaitForSingleObject(info.hProcess, 20000);
    samples.push_back(ms(Clock::now() - start));
    ::CloseHandle(info.hProcess);
    ::CloseHandle(info.hThread);
  }
  return samples;
}

class Bench : public DesktopTest {
 public:
  void TestBody() override {}
  void run(int runs) {
    SetUp();
    std::vector<double> visible;
    std::vector<double> second;
    for (int i = 0; i < runs; ++i) {
      const auto start = Clock::now();
      DesktopProgram first(dir("first" + std::to_string(i)));
      if (!first.wait_visible(true, 20s)) std::printf("run %d: no window\n", i);
      visible.push_back(ms(Clock::now() - start));

      ::ShowWindow(first.window(), SW_HIDE);
      const auto again = Clock::now();
      DesktopProgram later(dir("second" + std::to_string(i)), {L"--minimized"});
      later.wait_exit(20s);
      second.push_back(ms(Clock::now() - again));
    }
    report("launch to visible window", visible);
    report("second launch, start to exit", second);
    report("baseline: cmd /c exit, start to exit", baseline(runs));
    TearDown();
  }
};

}  // namespace

int main(int argc, char** argv) {
  (void)::GetDesktopWindow();  // Wine's desktop process started here, not by the first launch
  const int runs = argc > 1 ? std::atoi(argv[1]) : 11;
  Bench bench;
  bench.run(runs);
  return 0;
}
