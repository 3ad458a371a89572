// The activation token a later launch brings along (from its launcher) and hands over, so that
// the running instance may take the focus for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::desktop {

// Longer than any token or startup id a desktop makes.
inline constexpr std::size_t kMaxTokenLength = 512;

// The token as the running instance may use it: printable ASCII without spaces, at most
// kMaxTokenLength characters. Anything else comes back as nothing.
std::optional<std::string> sane_token(std::string_view text);

// The X server time at which the launch began: the number after the last "_TIME" of a startup
// id. Nothing when there is none or it is zero.
std::optional<std::uint32_t> startup_time(std::string_view startup_id);

}  // namespace kestrow::desktop
