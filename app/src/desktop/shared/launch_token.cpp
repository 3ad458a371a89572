/*
 * Checks a launcher's activation token and pulls the X server time out of a startup id.
 */
#include "launch_token.h"

#include <algorithm>
#include <charconv>

namespace kestrow::desktop {

std::optional<std::string> sane_token(std::string_view text) {
  if (text.empty() || text.size() > kMaxTokenLength) return std::nullopt;
  const bool printable =
      std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < '\x7f'; });
  if (!printable) return std::nullopt;
  return std::string(text);
}

std::optional<std::uint32_t> startup_time(std::string_view startup_id) {
  constexpr std::string_view marker = "_TIME";
  // rfind takes the last marker, so "a_TIME5_TIME123" gives 123. The digits must run to the end:
  // "x_TIME12a", an empty tail, a minus sign or a value beyond 32 bits all give nothing.
  const auto at = startup_id.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view digits = startup_id.substr(at + marker.size());
  std::uint32_t time = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
  if (error != std::errc() || end != digits.data() + digits.size() || time == 0) {
    return std::nullopt;
  }
  return time;
}

}  // namespace kestrow::desktop
