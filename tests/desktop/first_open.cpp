// Times the first open of the window of a program started with --minimized: from a second
// launch, and from a left click on the tray icon, until the page shows the status. Three cold
// starts each under Xvfb with trayer; prints the median. Used by bench/desktop_memory.sh.
//   desktop_first_open [path/to/kestrow]
#include <stdlib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "program_harness.h"

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Opener { SecondLaunch, TrayClick };

// Milliseconds until the status shows, or -1.
qint64 first_open(const fs::path& binary, Opener opener) {
  std::string tmpl = (fs::temp_directory_path() / "kestrow-first-open-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return -1;
  const fs::path root = tmpl;
  fs::create_directories(root / "home");
  qint64 ms = -1;
  {
    Launch launch{.root = root, .minimized = true, .binary = binary};
    Program program(launch);
    std::optional<XWindow> icon;
    if (wait_log_line(root / "home", "start mode=gui minimized=true", 60s)) {
      for (int i = 0; i < 100 && !icon; ++i, pump_events(100ms)) icon = tray_icon();
    }
    if (icon) {
      pump_events(5s);  // start-up has settled
      QElapsedTimer timer;
      timer.start();
      std::unique_ptr<Program> second;
      if (opener == Opener::SecondLaunch) {
        second = std::make_unique<Program>(launch);
      } else {
        xdotool({"mousemove", QString::number(icon->x + icon->width / 2),
                 QString::number(icon->y + icon->height / 2), "click", "1"});
      }
      Page page;
      if (page.connect(program.debug_port(), 30s) &&
          page.wait_true("document.getElementById('version').textContent !== ''", 30s) &&
          wait_main_window_viewable(true, 30s)) {
        ms = timer.elapsed();
      }
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return ms;
}

}  // namespace
}  // namespace kestrow::testing

int main(int argc, char** argv) {
  using namespace kestrow::testing;
  QCoreApplication app(argc, argv);
  const std::filesystem::path binary = std::filesystem::absolute(argc > 1 ? argv[1] : KESTROW_BIN);
  if (!Screen::get().ok()) {
    std::fprintf(stderr, "no Xvfb display with a tray\n");
    return 1;
  }
  for (const auto& [opener, name] : {std::pair{Opener::SecondLaunch, "second launch"},
                                     std::pair{Opener::TrayClick, "tray click"}}) {
    std::vector<qint64> runs;
    for (int i = 0; i < 3; ++i) runs.push_back(first_open(binary, opener));
    std::sort(runs.begin(), runs.end());
    std::printf("first open from a %s: %lld ms median (%lld, %lld, %lld)\n", name,
                static_cast<long long>(runs[1]), static_cast<long long>(runs[0]),
                static_cast<long long>(runs[1]), static_cast<long long>(runs[2]));
  }
  Screen::get().stop();
  return 0;
}
