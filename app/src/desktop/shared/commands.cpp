/*
 * Implements the bridge commands. Each typed command first checks that start-up has set the state,
 * logs the action where it changes something, then calls the runtime or the autostart control.
 * run_command maps a name and its JSON argument text onto these and turns the result into JSON
 * text. command_reply wraps that in the ok/value or ok/error envelope the page receives.
 */
#include "commands.h"

#include <nlohmann/json.hpp>

#include "runtime/actions.h"
#include "runtime/web_state.h"
#include "vault/home.h"

namespace kestrow::desktop {
namespace {

using nlohmann::json;

const char* bool_text(bool b) { return b ? "true" : "false"; }

// A good status becomes the text of status_json_declared; a failed read passes its error text
// through unchanged.
Result<std::string> status_result(const Result<StatusView>& view) {
  if (!view) return fail(view.error());
  return status_json_declared(*view);
}

Result<std::string> bool_result(const Result<bool>& value) {
  if (!value) return fail(value.error());
  return std::string(bool_text(*value));
}

// The error every state-dependent command gives while ctx.state is still null.
Error not_started() { return fail("Kestrow is still starting"); }

}  // namespace

Result<StatusView> cmd_status(CommandContext& ctx) {
  if (!ctx.state) return not_started();
  return read_status(*ctx.state->runtime.web_state);
}

Result<StatusView> cmd_begin_pairing(CommandContext& ctx) {
  if (!ctx.state) return not_started();
  append_log(ctx.state->runtime.home, "action pairing_begin");
  return begin_pairing(*ctx.state->runtime.web_state);
}

Result<StatusView> cmd_unbind(CommandContext& ctx) {
  if (!ctx.state) return not_started();
  append_log(ctx.state->runtime.home, "action unbind");
  return unbind(*ctx.state->runtime.web_state);
}

Result<StatusView> cmd_end_session(CommandContext& ctx) {
  if (!ctx.state) return not_started();
  append_log(ctx.state->runtime.home, "action session_end");
  return end_session(*ctx.state->runtime.web_state);
}

// This one does not consult ctx.state, so the switch can be read before start-up has registered
// the state.
Result<bool> cmd_get_autostart(CommandContext& ctx) { return ctx.autostart->enabled(); }

Result<bool> cmd_set_autostart(CommandContext& ctx, bool on) {
  if (!ctx.state) return not_started();
  DesktopState& state = *ctx.state;
  // The registration change, its log line and the settings update all run inside the settings
  // lock, one holder at a time.
  return state.settings.with([&](ShellSettings& settings) -> Result<bool> {
    auto now = autostart_set(*ctx.autostart, settings, state.runtime.home, on);
    if (!now) return fail(now.error());
    // Both values are logged because the system may leave a different state than asked, e.g.
    // "autostart set on=true now=false".
    append_log(state.runtime.home,
               std::string("autostart set on=") + bool_text(on) + " now=" + bool_text(*now));
    return *now;
  });
}

void cmd_exit_app(CommandContext& ctx) {
  if (ctx.exit_app) ctx.exit_app();
}

Result<std::string> run_command(CommandContext& ctx, std::string_view name,
                                std::string_view args_json) {
  json args = json::object();
  if (!args_json.empty()) {
    // With exceptions off, malformed text yields a discarded value instead of throwing. A literal
    // "null" parses to null and is treated as no arguments, like "". Text such as "[1]" or "5" is
    // refused.
    args = json::parse(args_json, nullptr, /*allow_exceptions=*/false);
    if (args.is_null()) args = json::object();
    if (args.is_discarded() || !args.is_object()) {
      return fail("invalid arguments for " + std::string(name));
    }
  }

  // Names must match exactly. Extra keys in the argument object are ignored by commands that take
  // none.
  if (name == "cmd_status") return status_result(cmd_status(ctx));
  if (name == "cmd_begin_pairing") return status_result(cmd_begin_pairing(ctx));
  if (name == "cmd_unbind") return status_result(cmd_unbind(ctx));
  if (name == "cmd_end_session") return status_result(cmd_end_session(ctx));
  if (name == "cmd_get_autostart") return bool_result(cmd_get_autostart(ctx));
  if (name == "cmd_set_autostart") {
    const auto on = args.find("on");
    if (on == args.end()) return fail("cmd_set_autostart: missing argument \"on\"");
    if (!on->is_boolean()) return fail("cmd_set_autostart: \"on\" must be true or false");
    return bool_result(cmd_set_autostart(ctx, on->get<bool>()));
  }
  if (name == "cmd_exit_app") {
    cmd_exit_app(ctx);
    // The page's value is JSON null.
    return std::string("null");
  }
  return fail("unknown command: " + std::string(name));
}

std::string command_reply(CommandContext& ctx, std::string_view name, std::string_view args_json) {
  const auto result = run_command(ctx, name, args_json);
  // The error text goes through json's dump so quotes and control characters are escaped, e.g. bad
  // "x" becomes {"ok":false,"error":"bad \"x\""}. The value is spliced in raw because run_command
  // already returns JSON text.
  if (!result) return R"({"ok":false,"error":)" + json(result.error()).dump() + "}";
  return R"({"ok":true,"value":)" + *result + "}";
}

}  // namespace kestrow::desktop
