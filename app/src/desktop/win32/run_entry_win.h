// Where the start-at-sign-in entry lives in the user's registry: the program writes it, and the
// installer's uninstall step removes it, so both read the names from here.
#pragma once

namespace kestrow::desktop {

inline constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
// The user's startup-apps approval of the same entry.
inline constexpr wchar_t kApprovedKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr wchar_t kRunValueName[] = L"Kestrow";

}  // namespace kestrow::desktop
