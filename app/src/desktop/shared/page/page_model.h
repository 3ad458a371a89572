// What the status window shows, free of any toolkit: the texts and states of the window's
// elements from a status and the language's texts, and the error line. Both shells render from
// the same rules; the page's script keeps its own copy, held to these by one table of cases.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "page/page_language.h"
#include "page_texts.h"
#include "runtime/web_state.h"

namespace kestrow::desktop {

// Seconds since 1970 as the user's local date and time. Platform code: the model only places
// the result in its text.
using LocalTimeFormat = std::function<std::string(std::int64_t seconds)>;

struct PendingPairing {
  std::string code;
  std::string expiry;  // empty when the code has no known expiry
};

// One rendering of a status: every element's text and whether it is on or enabled.
struct PageModel {
  std::string version;
  std::string badge;
  bool badge_on = false;  // the paired colours
  std::string pairing_state;
  // The pending box is shown exactly when a code is pending. Without one, the box's texts are
  // not given: they keep what they showed last, hidden.
  std::optional<PendingPairing> pending;
  bool begin_enabled = false;
  bool unbind_enabled = false;
  bool end_session_enabled = false;
  std::string session_state;
  std::string update_state;
};

PageModel page_model(const StatusView& status, const Utf8PageTexts& texts,
                     const LocalTimeFormat& local_time);

// The verdict's text; an unknown verdict code is shown as it is.
std::string update_text(std::string_view verdict, const Utf8PageTexts& texts);

// The first `{name}` in `pattern` replaced by `value`.
std::string filled(std::string_view pattern, std::string_view name, std::string_view value);

// The error line under the cards. It keeps two errors: the last failed action or switch
// change, which stays until the person acts again, and the last failed status read, which the
// next good read takes away. An empty error text counts as none.
class ErrorLine {
 public:
  void status_read(const std::optional<std::string>& error) { status_ = error.value_or(""); }
  // An action that worked also answered with a good status: both errors go.
  void action(const std::optional<std::string>& error);
  // A switch change, or the switch's first read: only the action's slot.
  void switch_change(const std::optional<std::string>& error) { action_ = error.value_or(""); }

  bool shown() const { return !action_.empty() || !status_.empty(); }
  const std::string& action_error() const { return action_; }
  const std::string& status_error() const { return status_; }
  // Each error on a line of its own, action first, behind the language's prefix.
  std::string text(const Utf8PageTexts& texts) const;

 private:
  std::string action_;
  std::string status_;
};

}  // namespace kestrow::desktop
