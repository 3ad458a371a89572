// The Win32 window's controls: what each is, which element of the page it shows, and how it is
// laid out and drawn. Free of Windows headers, so that the layout can be tested anywhere.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "page/page_element.h"
#include "page_texts.h"

namespace kestrow::desktop {

// The content's controls, in reading order (which is also the creation and tab order); each is
// a child of the main window with its id, so the tests read the elements by it.
enum class StatusControl : int {
  kIcon = 1100,
  kTitle,
  kVersion,
  kBadge,
  kPairingTitle,
  kPairingState,
  kPendingHint,
  kPendingCode,
  kPendingExpiry,
  kBegin,
  kUnbind,
  kSessionTitle,
  kSessionState,
  kEndSession,
  kUpdateTitle,
  kUpdateState,
  kUpdateHint,
  kSettingsTitle,
  kAutostart,
  kAutostartHint,
  kExit,
  kCloseHint,
  kError,
  kAfterLast,
};

using enum StatusControl;
using Id = StatusControl;
inline constexpr int kFirstId = static_cast<int>(kIcon);
inline constexpr int kControlCount = static_cast<int>(kAfterLast) - kFirstId;

// The page's type sizes, relative to the user's message font (the table of them is the view's).
enum class Font { kBase, kState, kTitle, kHeading, kCode };

enum class Ink { kText, kMuted };

// What an element is: how it is created, laid out and drawn.
enum class Kind {
  kMark,
  kName,
  kVersion,
  kBadge,
  kHeading,
  kText,
  kCode,
  kButton,
  kSwitch,
  kError
};

// The header on the page's background, the sections' cards, and the error box after them.
enum class Card { kHeader, kPairing, kSession, kUpdate, kSettings, kError };

// Logical pixels between a text and what follows it in its card, where the page's paragraph
// margins put them.
struct Gaps {
  int heading = 8;  // .card h2 { margin: 0 0 8px }
  int line = 6;     // a state or expiry line and the block after it
  int code = 2;     // the hint, the code and its expiry, close together
  int hint = 4;     // a hint and the row after it
  int row = 10;     // a row and the hint under it
};
inline constexpr Gaps kGaps{};

// One control of the window.
struct Row {
  Id id;
  Card card;
  Kind kind;
  // The page's element it shows, for those the presenter changes.
  std::optional<PageElement> element = std::nullopt;
  // The page's block it is shown and hidden with.
  std::optional<PageElement> within = std::nullopt;
  const char* Utf8PageTexts::*label = nullptr;  // a fixed text of the language
  Font font = Font::kBase;
  Ink ink = Ink::kText;
  int gap = 0;  // logical pixels after it
};

// The window, in reading order.
inline constexpr std::array<Row, kControlCount> kRows = {{
    {.id = kIcon, .card = Card::kHeader, .kind = Kind::kMark},
    {.id = kTitle, .card = Card::kHeader, .kind = Kind::kName, .font = Font::kTitle},
    {.id = kVersion,
     .card = Card::kHeader,
     .kind = Kind::kVersion,
     .element = PageElement::kVersion,
     .ink = Ink::kMuted},
    {.id = kBadge,
     .card = Card::kHeader,
     .kind = Kind::kBadge,
     .element = PageElement::kPairBadge,
     .ink = Ink::kMuted},
    {.id = kPairingTitle,
     .card = Card::kPairing,
     .kind = Kind::kHeading,
     .label = &Utf8PageTexts::pairingTitle,
     .font = Font::kHeading,
     .ink = Ink::kMuted,
     .gap = kGaps.heading},
    {.id = kPairingState,
     .card = Card::kPairing,
     .kind = Kind::kText,
     .element = PageElement::kPairingState,
     .font = Font::kState,
     .gap = kGaps.line},
    {.id = kPendingHint,
     .card = Card::kPairing,
     .kind = Kind::kText,
     .within = PageElement::kPendingBox,
     .label = &Utf8PageTexts::pendingHint,
     .ink = Ink::kMuted,
     .gap = kGaps.code},
    {.id = kPendingCode,
     .card = Card::kPairing,
     .kind = Kind::kCode,
     .element = PageElement::kPendingCode,
     .within = PageElement::kPendingBox,
     .font = Font::kCode,
     .gap = kGaps.code},
    {.id = kPendingExpiry,
     .card = Card::kPairing,
     .kind = Kind::kText,
     .element = PageElement::kPendingExpiry,
     .within = PageElement::kPendingBox,
     .ink = Ink::kMuted,
     .gap = kGaps.line},
    {.id = kBegin,
     .card = Card::kPairing,
     .kind = Kind::kButton,
     .element = PageElement::kBtnBegin},
    {.id = kUnbind,
     .card = Card::kPairing,
     .kind = Kind::kButton,
     .element = PageElement::kBtnUnbind},
    {.id = kSessionTitle,
     .card = Card::kSession,
     .kind = Kind::kHeading,
     .label = &Utf8PageTexts::sessionTitle,
     .font = Font::kHeading,
     .ink = Ink::kMuted,
     .gap = kGaps.heading},
    {.id = kSessionState,
     .card = Card::kSession,
     .kind = Kind::kText,
     .element = PageElement::kSessionState,
     .font = Font::kState,
     .gap = kGaps.line},
    {.id = kEndSession,
     .card = Card::kSession,
     .kind = Kind::kButton,
     .element = PageElement::kBtnEndSession},
    {.id = kUpdateTitle,
     .card = Card::kUpdate,
     .kind = Kind::kHeading,
     .label = &Utf8PageTexts::updateTitle,
     .font = Font::kHeading,
     .ink = Ink::kMuted,
     .gap = kGaps.heading},
    {.id = kUpdateState,
     .card = Card::kUpdate,
     .kind = Kind::kText,
     .element = PageElement::kUpdateState,
     .font = Font::kState,
     .gap = kGaps.line},
    {.id = kUpdateHint,
     .card = Card::kUpdate,
     .kind = Kind::kText,
     .label = &Utf8PageTexts::updateHint,
     .ink = Ink::kMuted},
    {.id = kSettingsTitle,
     .card = Card::kSettings,
     .kind = Kind::kHeading,
     .label = &Utf8PageTexts::settingsTitle,
     .font = Font::kHeading,
     .ink = Ink::kMuted,
     .gap = kGaps.heading},
    {.id = kAutostart,
     .card = Card::kSettings,
     .kind = Kind::kSwitch,
     .element = PageElement::kChkAutostart,
     .label = &Utf8PageTexts::autostartLabel,
     .font = Font::kState,
     .gap = kGaps.line},
    {.id = kAutostartHint,
     .card = Card::kSettings,
     .kind = Kind::kText,
     .label = &Utf8PageTexts::autostartHint,
     .ink = Ink::kMuted,
     .gap = kGaps.hint},
    {.id = kExit,
     .card = Card::kSettings,
     .kind = Kind::kButton,
     .element = PageElement::kBtnExit,
     .gap = kGaps.row},
    {.id = kCloseHint,
     .card = Card::kSettings,
     .kind = Kind::kText,
     .label = &Utf8PageTexts::closeHint,
     .ink = Ink::kMuted},
    {.id = kError,
     .card = Card::kError,
     .kind = Kind::kError,
     .element = PageElement::kErrorBox,
     .font = Font::kState},
}};

constexpr size_t index_of(Id id) { return static_cast<size_t>(static_cast<int>(id) - kFirstId); }

constexpr const Row* row_of(int id) {
  if (id < kFirstId || id >= static_cast<int>(kAfterLast)) return nullptr;
  return &kRows[static_cast<size_t>(id - kFirstId)];
}

// The control that shows `element` (for the pending box, its first line).
constexpr StatusControl control_of(PageElement element) {
  for (const Row& row : kRows) {
    if (row.element == element) return row.id;
  }
  for (const Row& row : kRows) {
    if (row.within == element) return row.id;
  }
  return kAfterLast;
}

}  // namespace kestrow::desktop
