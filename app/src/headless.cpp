/*
 * Starts the program without a window: assembles the runtime, prints a start line with the pairing
 * and update state, logs the start mode, binds the loopback listeners and serves the local web on
 * the calling thread.
 */
#include "headless.h"

#include <string>

#include "console.h"
#include "platform/socket.h"
#include "runtime/assembly.h"
#include "update.h"
#include "vault/home.h"
#include "web/routes.h"
#include "web/server.h"

namespace kestrow {

int run_headless() {
  // Before the first line: a closed pipe on standard output must not end the process.
  ignore_broken_pipe();
  RuntimeHandle runtime = assemble_runtime(kProgramVersion);

  // The paired flag and the update verdict for the start line are both read inside the web state's
  // callback.
  runtime.web_state->with([](WebState& state) {
    const bool paired = state.link->snapshot().paired;
    print_line(stdout, "kestrow " + state.version +
                           " starting (paired=" + (paired ? "true" : "false") +
                           ", update=" + verdict_debug(state.update.verdict) + ")");
  });
  append_log(runtime.home, "start mode=headless");

  // Listens on the runtime's port over loopback; a failed bind ends the process with status 101.
  auto listeners = listen_loopback_pair(runtime.port);
  if (!listeners) fatal("bind loopback: " + listeners.error(), 101);
  note_ipv6_taken(runtime.home, *listeners);

  const std::size_t routes = local_route_table().size();
  print_line(stdout, "local web on http://127.0.0.1:" + std::to_string(runtime.port) + "/ (" +
                         std::to_string(routes) +
                         " routes, read-only mirror + local actions only)");
  serve_local_web(runtime.home, std::move(listeners.value()), runtime.web_state);
}

}  // namespace kestrow
