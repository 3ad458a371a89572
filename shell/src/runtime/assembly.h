// Builds everything the running program shares, once per process.
#pragma once

#include <cstdint>
#include <filesystem>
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
};

// Never fails as a whole; every problem on the way is absorbed and, where it matters, logged.
RuntimeHandle assemble_runtime(std::string_view version);

// Optional "+", then decimal digits only, at most 65535; anything else gives the default.
std::uint16_t parse_port(const std::optional<std::string>& value);

// COMPUTERNAME, else HOSTNAME, else "unknown-device"; unchanged, not trimmed.
std::string device_name();

}  // namespace kestrow
