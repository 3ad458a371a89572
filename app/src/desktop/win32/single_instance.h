// One windowed instance per user on Windows. The first launch holds a named mutex that carries
// the user's SID, in a private namespace only that user can create or open (in the session's
// Local namespace where the system has no private namespaces); a later launch finds the running
// instance's main window, makes sure it belongs to the same user, hands over its arguments and
// working directory (WM_COPYDATA) and ends.
#pragma once

#include <windows.h>

#include "result.h"

namespace kestrow::desktop {

// Marks a hand-over among the WM_COPYDATA messages the main window receives.
inline constexpr ULONG_PTR kHandOverTag = 0x4B455354;

// True when this launch is the first (the mutex stays held until the process ends); false when
// a running instance took the hand-over. An error when the guard cannot be settled, or when the
// running instance is another user's: a stranger never receives the hand-over.
Result<bool> claim_instance();

}  // namespace kestrow::desktop
