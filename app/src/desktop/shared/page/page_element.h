// The page's elements that carry behaviour, each named after its id in ui/index.html: the one key
// that the page, the native windows and the case table share.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kestrow::desktop {

// In page order, which is also the order the focus is handed on in.
enum class PageElement {
  kVersion,
  kPairBadge,
  kPairingState,
  kPendingBox,
  kPendingCode,
  kPendingExpiry,
  kBtnBegin,
  kBtnUnbind,
  kSessionState,
  kBtnEndSession,
  kUpdateState,
  kChkAutostart,
  kBtnExit,
  kErrorBox,
};

inline constexpr std::array<std::string_view, 14> kPageElementIds = {
    "version",       "pairBadge",    "pairingState", "pendingBox",   "pendingCode",
    "pendingExpiry", "btnBegin",     "btnUnbind",    "sessionState", "btnEndSession",
    "updateState",   "chkAutostart", "btnExit",      "errorBox",
};

// The element's id in index.html.
constexpr std::string_view element_id(PageElement element) {
  return kPageElementIds[static_cast<size_t>(element)];
}

// The element with that id, if the page has one.
constexpr std::optional<PageElement> page_element(std::string_view id) {
  for (size_t i = 0; i < kPageElementIds.size(); ++i) {
    if (kPageElementIds[i] == id) return static_cast<PageElement>(i);
  }
  return std::nullopt;
}

}  // namespace kestrow::desktop
