// The release manifest reader and the verdict derived from whatever it accepts.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace kestrow;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto manifest = parse_manifest(text);
  if (!manifest) return 0;
  const auto verdict = compute_verdict("0.2.0", *manifest);
  // A verdict exists exactly when both versions of the manifest parse.
  const bool versions_ok =
      parse_version(manifest->version) && parse_version(manifest->min_supported_version);
  if (verdict.has_value() != versions_ok) std::abort();
  if (verdict && (verdict->kind == UpdateVerdict::Kind::Forced ||
                  verdict->kind == UpdateVerdict::Kind::Available)) {
    if (verdict->to != manifest->version) std::abort();
  }
  const std::string debug = verdict_debug(verdict);
  if (debug.find('\n') != std::string::npos) std::abort();  // the start-up line stays one line
  return 0;
}
