/*
 * Builds the desktop's shared state on the caller's thread, then hands it back as one
 * DesktopState. The web server thread gets copies of the runtime's home, web state and port before
 * the runtime itself is moved into that state.
 */
#include "startup.h"

#include <string>
#include <system_error>
#include <thread>

#include "runtime/assembly.h"
#include "vault/home.h"
#include "web/server.h"

namespace kestrow::desktop {

Result<std::unique_ptr<DesktopState>> start_desktop(AutostartControl& autostart, bool minimized) {
  RuntimeHandle runtime = assemble_runtime(kProgramVersion);
  append_log(runtime.home,
             std::string("start mode=gui minimized=") + (minimized ? "true" : "false"));

  ShellSettings settings = load_shell_settings(runtime.home);
  const auto init = autostart_init(autostart, settings, runtime.home);
  // A failed autostart initialisation is only logged, and start-up goes on.
  append_log(runtime.home,
             init ? "autostart init " + init->text() : "autostart init failed: " + init.error());

  try {
    // std::thread throws std::system_error when no thread can be created, which becomes the one
    // failure returned here.
    std::thread(run_local_web, runtime.home, runtime.web_state, runtime.port).detach();
  } catch (const std::system_error& e) {
    return fail(std::string("cannot start the local web server thread: ") + e.what());
  }

  // An aggregate holding a lock is built in place; make_unique cannot brace-initialise it.
  // NOLINTNEXTLINE(modernize-make-unique)
  return std::unique_ptr<DesktopState>(
      new DesktopState{std::move(runtime), Locked<ShellSettings>(settings)});
}

}  // namespace kestrow::desktop
