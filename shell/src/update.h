// The release manifest in <home>/release/latest.json and the update verdict derived from it.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

struct PlatformEntry {
  std::string url;
  std::optional<std::string> signature;
};

struct Rollback {
  std::string version;
  std::map<std::string, PlatformEntry> platforms;
};

struct Manifest {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string min_supported_version;
  std::map<std::string, PlatformEntry> platforms;
  std::optional<Rollback> rollback;
};

struct VersionTriple {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // NOLINTNEXTLINE(modernize-use-nullptr): misread of the defaulted comparison
  auto operator<=>(const VersionTriple&) const = default;
};

struct UpdateVerdict {
  enum class Kind { Forced, Available, UpToDate, Ahead };
  Kind kind;
  std::string to;  // the manifest's version text, exactly as written; Forced and Available only
  bool operator==(const UpdateVerdict&) const = default;
};

struct UpdateStatus {
  UpdateStatus(std::string running_version, std::string platform_key)
      : version(std::move(running_version)), platform(std::move(platform_key)) {}
  std::optional<UpdateVerdict> verdict;
  std::string version;
  std::string platform;
};

// Nothing when the file is missing, unreadable, not UTF-8 or not a valid manifest.
std::optional<Manifest> read_manifest(const std::filesystem::path& home);
std::optional<Manifest> parse_manifest(std::string_view text);

std::optional<VersionTriple> parse_version(std::string_view text);
std::optional<UpdateVerdict> compute_verdict(std::string_view running, const Manifest& manifest);

// Stores the new verdict (none included) in the status and returns it.
const std::optional<UpdateVerdict>& apply_update_check(UpdateStatus& status,
                                                       const Manifest& manifest);

// "None", "Some(UpToDate)", "Some(Forced { to: \"0.2.1\" })"; the text inside `to` is escaped
// so the notation stays on one line.
std::string verdict_debug(const std::optional<UpdateVerdict>& verdict);

}  // namespace kestrow
