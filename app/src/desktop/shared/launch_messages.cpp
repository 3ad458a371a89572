/*
 * Formats the failure line and the JSON hand-over message that a later launch sends to the running
 * instance.
 */
#include "launch_messages.h"

#include <nlohmann/json.hpp>

#include "console.h"

namespace kestrow::desktop {

std::string run_failure_message(std::string_view error) {
  return "error while running Kestrow: " + std::string(error);
}

void fail_to_run(std::string_view error) { fatal(run_failure_message(error)); }

std::string hand_over_message(const std::vector<std::string>& arguments,
                              const std::string& working_dir,
                              const std::optional<std::string>& token) {
  nlohmann::json message{{"args", arguments}, {"cwd", working_dir}};
  if (token) message["token"] = *token;
  // Compact output (no indent). Invalid UTF-8 in an argument or the directory is replaced instead
  // of making dump throw.
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kestrow::desktop
