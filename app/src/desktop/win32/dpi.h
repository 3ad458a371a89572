// The DPI at which a logical pixel is one device pixel (100 %), which Windows scales from.
#pragma once

namespace kestrow::desktop {

inline constexpr int kBaseDpi = 96;

}  // namespace kestrow::desktop
