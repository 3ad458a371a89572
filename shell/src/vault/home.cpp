/*
 * Finds the per-user home from the environment and appends timestamped lines to its log.
 */
#include "vault/home.h"

#include <string>

#include "clock.h"
#include "platform/env.h"
#include "platform/files.h"
#include "utf8_path.h"

namespace kestrow {

std::filesystem::path resolve_home() {
  // KESTROW_HOME is the home itself; only the fallbacks get "kestrow" appended.
  if (auto home = env_var("KESTROW_HOME")) return path_from_utf8(*home);
  std::filesystem::path base(".");
  if (auto v = env_var("LOCALAPPDATA")) {
    base = path_from_utf8(*v);
  } else if (auto h = env_var("HOME")) {
    base = path_from_utf8(*h);
  }
  return base / "kestrow";
}

void append_log(const std::filesystem::path& home, std::string_view message) {
  const auto dir = home / "logs";
  // Without the log directory the line is dropped.
  if (!create_dirs(dir)) return;
  std::string line = std::to_string(unix_seconds());
  line.reserve(line.size() + message.size() + 2);
  line += ' ';
  line += message;
  line += '\n';
  (void)append_to_file(dir / "kestrow.log", line);
}

}  // namespace kestrow
