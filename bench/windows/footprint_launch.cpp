// Launch to a visible window, for several windowed programs measured in turns in the same run
// (under Wine on a display with a window manager, as bench/footprint.sh sets up): each is started
// with a home directory of its own, timed from CreateProcess until a top-level window of its
// process is visible, and ended. Each program is launched once first without being timed, so the
// launches timed are the everyday ones, not the first one that registers the start at sign-in.
// Prints each program's median and range, and its ratio to each yardstick (the programs whose
// names start with "bare"): the median of the runs' own ratios, each run launching every program
// once, back to back, which holds steadier than a ratio of medians while a shared machine's speed
// drifts. A launch is slower or faster by several milliseconds depending on which program ended
// just before it, even half a second before: each launch waits half a second after the one before
// has ended, and each run takes its own shuffled order, so that no program follows another more
// often than chance.
//   wine footprint_launch.exe RUNS PROGRAM.exe... YARDSTICK.exe...
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Search {
  DWORD pid;
  bool found;
};

BOOL CALLBACK visible_window_of(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  if (pid == search->pid && ::IsWindowVisible(window) && ::GetWindow(window, GW_OWNER) == nullptr) {
    search->found = true;
    return FALSE;
  }
  return TRUE;
}

// Milliseconds from the start to a visible window; negative when none came within 20 s.
double launch(const std::wstring& program, const std::filesystem::path& home, int port) {
  std::filesystem::create_directories(home);
  ::SetEnvironmentVariableW(L"KESTROW_HOME", home.c_str());
  ::SetEnvironmentVariableW(L"KESTROW_PORT", std::to_wstring(port).c_str());
  std::wstring command = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const auto start = Clock::now();
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
    return -1;
  }
  double took = -1;
  Search search{info.dwProcessId, false};
  while (Clock::now() - start < std::chrono::seconds(20)) {
    ::EnumWindows(visible_window_of, reinterpret_cast<LPARAM>(&search));
    if (search.found) {
      took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    ::Sleep(1);
  }
  // Settled before it ends, so that its start-up work does not spill into the next launch.
  ::Sleep(500);
  ::TerminateProcess(info.hProcess, 0);
  ::WaitForSingleObject(info.hProcess, 10000);
  ::Sleep(500);
  ::CloseHandle(info.hProcess);
  ::CloseHandle(info.hThread);
  return took;
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: footprint_launch RUNS PROGRAM.exe... YARDSTICK.exe...\n");
    return 2;
  }
  (void)::GetDesktopWindow();  // Wine's desktop process started here, not by the first launch
  const int runs = std::max(1, static_cast<int>(std::wcstol(argv[1], nullptr, 10)));
  const std::vector<std::wstring> programs(argv + 2, argv + argc);
  const auto scratch = std::filesystem::temp_directory_path() /
                       ("footprint-" + std::to_string(::GetCurrentProcessId()));
  // Each program's launch time in each run; negative where no window came.
  std::vector<std::vector<double>> samples(programs.size(), std::vector<double>(runs, -1));
  const auto home = [&](std::size_t i) { return scratch / std::to_string(i); };
  for (std::size_t i = 0; i < programs.size(); ++i) {
    (void)launch(programs[i], home(i), 17700 + static_cast<int>(i));
  }
  std::vector<std::size_t> order(programs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::mt19937 shuffler(20261214);  // seeded: every time the bench runs, the same orders
  for (int run = 0; run < runs; ++run) {
    std::shuffle(order.begin(), order.end(), shuffler);
    for (const std::size_t i : order) {
      samples[i][static_cast<std::size_t>(run)] =
          launch(programs[i], home(i), 17700 + static_cast<int>(i));
    }
  }
  const auto name = [&](std::size_t i) {
    return std::filesystem::path(programs[i]).filename().string();
  };
  for (std::size_t i = 0; i < programs.size(); ++i) {
    std::vector<double> sorted;
    std::copy_if(samples[i].begin(), samples[i].end(), std::back_inserter(sorted),
                 [](double took) { return took >= 0; });
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty()) {
      std::printf("launch to visible window  %-20s no window\n", name(i).c_str());
      continue;
    }
    std::printf("launch to visible window  %-20s median %6.1f ms (min %.1f, max %.1f, %zu runs)",
                name(i).c_str(), median(sorted), sorted.front(), sorted.back(), sorted.size());
    for (std::size_t y = 0; y < programs.size(); ++y) {
      if (!name(y).starts_with("bare")) continue;
      std::vector<double> ratios;
      for (std::size_t r = 0; r < samples[i].size(); ++r) {
        if (samples[i][r] >= 0 && samples[y][r] > 0)
          ratios.push_back(samples[i][r] / samples[y][r]);
      }
      if (!ratios.empty()) std::printf("  %.2fx %s", median(ratios), name(y).c_str());
    }
    std::printf("\n");
  }
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return 0;
}
