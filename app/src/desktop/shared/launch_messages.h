// What a windowed launch says to the outside, built in one place for every platform: the line
// it ends with when it cannot run, and the hand-over a later launch sends the running instance.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::desktop {

// "error while running Kestrow: " and the error.
std::string run_failure_message(std::string_view error);
// Ends the process with that line on standard error, status 101.
[[noreturn]] void fail_to_run(std::string_view error);

// The later launch's arguments, working directory and, where the launcher gave one, its
// activation token, as one compact JSON object. Text that is not UTF-8 is replaced: the running
// instance does not use the arguments anyway.
std::string hand_over_message(const std::vector<std::string>& arguments,
                              const std::string& working_dir,
                              const std::optional<std::string>& token = std::nullopt);

}  // namespace kestrow::desktop
