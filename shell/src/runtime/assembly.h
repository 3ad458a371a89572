// Builds everything the running program shares, once per process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/executor.h"
#include "runtime/web_state.h"

namespace kestrow {

inline constexpr std::uint16_t kDefaultPort = 17654;
inline constexpr std::string_view kProgramVersion = KESTROW_VERSION;

struct RuntimeHandle {
  std::filesystem::path home;
  SharedWebState web_state;
  SharedExecutor executor;  // empty when the traces directory could not be opened
  std::uint16_t port = kDefaultPort;
  // The executor tick and the update re-check, when the caller runs them (LoopsOn::caller).
  std::shared_ptr<RuntimeLoops> loops;
};

// Where the executor tick and the update re-check run: on a thread of their own, or in the
// caller's event loop, which then runs `loops` when due (a thread costs a program under Wine
// about a megabyte).
enum class LoopsOn { own_thread, caller };

// Never fails as a whole; every problem on the way is absorbed and, where it matters, logged.
RuntimeHandle assemble_runtime(std::string_view version, LoopsOn loops = LoopsOn::own_thread);

// Optional "+", then decimal digits only, at most 65535; anything else gives the default.
std::uint16_t parse_port(const std::optional<std::string>& value);

// COMPUTERNAME, else HOSTNAME, else "unknown-device"; unchanged, not trimmed.
std::string device_name();

}  // namespace kestrow
