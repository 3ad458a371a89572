// The desktop's shared parts, in app/src/desktop/shared: what both shells use (these commands,
// start-up, menu labels, the page model and presenter, the window rules, launch messages, the
// start-at-sign-in interface). They include only the core and each other: no toolkit, never
// qt/ or win32/, and the build holds them to it.
//
// The seven native commands the window's page calls through the bridge. Free of the GUI
// toolkit: typed for a native window, and by name with JSON text in and out for the page.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "desktop_state.h"
#include "result.h"
#include "runtime/web_state.h"
#include "shell_settings.h"

namespace kestrow::desktop {

struct CommandContext {
  DesktopState* state = nullptr;  // null until start-up has registered it
  AutostartControl* autostart = nullptr;
  std::function<void()> exit_app;  // ends the event loop with status 0
};

// The commands, typed. Each logs what it logs under its name; a failure is the error text the
// page would be shown. Before start-up has registered the state, those that need it fail.
Result<StatusView> cmd_status(CommandContext& ctx);
Result<StatusView> cmd_begin_pairing(CommandContext& ctx);
Result<StatusView> cmd_unbind(CommandContext& ctx);
Result<StatusView> cmd_end_session(CommandContext& ctx);
// Start at sign-in as the system reports it.
Result<bool> cmd_get_autostart(CommandContext& ctx);
// Asks for `on`; the state read back after the change, which may differ.
Result<bool> cmd_set_autostart(CommandContext& ctx, bool on);
void cmd_exit_app(CommandContext& ctx);

// Runs `name` with the page's argument object (JSON text; empty means none). The result is
// JSON text; a failure is the text the page's promise is rejected with. An unknown name or a
// malformed argument is refused before any command body runs.
Result<std::string> run_command(CommandContext& ctx, std::string_view name,
                                std::string_view args_json);

// The same, as the bridge's reply: {"ok":true,"value":<result>} or {"ok":false,"error":"<text>"}.
std::string command_reply(CommandContext& ctx, std::string_view name, std::string_view args_json);

}  // namespace kestrow::desktop
