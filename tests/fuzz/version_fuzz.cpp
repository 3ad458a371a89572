// Version text: whatever is accepted reads back the same from its plain form.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace kestrow;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto version = parse_version(text);
  if (!version) return 0;
  const std::string plain = std::to_string(version->major) + "." + std::to_string(version->minor) +
                            "." + std::to_string(version->patch);
  if (parse_version(plain) != version) std::abort();
  // Accepted text holds digits, dots and "+" signs once white space is trimmed.
  if (text.find_first_of("-v") != std::string_view::npos) std::abort();
  return 0;
}
