#pragma once

namespace kestrow::desktop {

// Names the per-user system objects of the desktop shell: the one-instance lock and socket,
// the autostart entry.
inline constexpr char kAppId[] = "app.kestrow.Kestrow";

}  // namespace kestrow::desktop
