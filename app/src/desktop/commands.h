// The seven native commands the window's page calls through the bridge. Free of the GUI
// toolkit: names and JSON text in, JSON text or an error text out.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "desktop_state.h"
#include "result.h"
#include "shell_settings.h"

namespace kestrow::desktop {

struct CommandContext {
  DesktopState* state = nullptr;  // null until start-up has registered it
  AutostartControl* autostart = nullptr;
  std::function<void()> exit_app;  // ends the event loop with status 0
};

// Runs `name` with the page's argument object (JSON text; empty means none). The result is
// JSON text; a failure is the text the page's promise is rejected with. An unknown name or a
// malformed argument is refused before any command body runs.
Result<std::string> run_command(CommandContext& ctx, std::string_view name,
                                std::string_view args_json);

// The same, as the bridge's reply: {"ok":true,"value":<result>} or {"ok":false,"error":"<text>"}.
std::string command_reply(CommandContext& ctx, std::string_view name, std::string_view args_json);

}  // namespace kestrow::desktop
