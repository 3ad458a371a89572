/*
 * Renders one StatusView into a PageModel, using the language's text table and a platform time
 * formatter. The error line's two slots are joined into display text.
 */
#include "page/page_model.h"

namespace kestrow::desktop {

std::string filled(std::string_view pattern, std::string_view name, std::string_view value) {
  std::string out(pattern);
  // Only the first occurrence is replaced; a pattern without the name comes back unchanged. For
  // example, filled("v{v}", "{v}", "1.2") gives "v1.2".
  if (const auto at = out.find(name); at != std::string::npos) out.replace(at, name.size(), value);
  return out;
}

std::string update_text(std::string_view verdict, const Utf8PageTexts& texts) {
  if (verdict == "not_checked") return texts.updateNotChecked;
  if (verdict == "up_to_date") return texts.updateUpToDate;
  if (verdict == "available") return texts.updateAvailable;
  if (verdict == "forced") return texts.updateForced;
  if (verdict == "ahead") return texts.updateAhead;
  return std::string(verdict);
}

PageModel page_model(const StatusView& status, const Utf8PageTexts& texts,
                     const LocalTimeFormat& local_time) {
  PageModel page;
  page.version = filled(texts.version, "{v}", status.version);
  page.badge = status.paired ? texts.badgePaired : texts.badgeNotPaired;
  page.badge_on = status.paired;
  page.pairing_state = status.paired ? texts.paired : texts.notPaired;

  // An empty code counts as none, so the pending box stays hidden for "" just as for no code.
  const bool pending = status.pending_code && !status.pending_code->empty();
  if (pending) {
    // A missing or zero expiry leaves the expiry text empty rather than formatting the 1970 epoch.
    const std::int64_t at = status.pending_expires_at.value_or(0);
    page.pending = PendingPairing{
        .code = *status.pending_code,
        .expiry = at != 0 ? filled(texts.pendingExpires, "{time}", local_time(at)) : "",
    };
  }
  // Begin is offered only when neither paired nor pending. Unpaired with a pending code disables
  // Begin but enables Unbind.
  page.begin_enabled = !pending && !status.paired;
  // A pending code can be taken back before the console ever used it.
  page.unbind_enabled = status.paired || pending;
  page.end_session_enabled = status.session_active;

  page.session_state = status.session_active ? texts.sessionActive : texts.sessionIdle;
  page.update_state = update_text(status.update_verdict, texts);
  return page;
}

void ErrorLine::action(const std::optional<std::string>& error) {
  // A success (no error) clears both slots. A failure replaces only the action slot and keeps the
  // last status error.
  action_ = error.value_or("");
  if (!error) status_.clear();
}

std::string ErrorLine::text(const Utf8PageTexts& texts) const {
  std::string out;
  // Action error first, each behind the prefix, joined by newlines. Both set gives
  // "<prefix>A\n<prefix>S"; only a status error gives "<prefix>S" without a leading newline.
  for (const std::string* error : {&action_, &status_}) {
    if (error->empty()) continue;
    if (!out.empty()) out += '\n';
    out += texts.errorPrefix;
    out += *error;
  }
  return out;
}

}  // namespace kestrow::desktop
