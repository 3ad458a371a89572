/*
 * Turns the locked web state into a flat status view, and that view into JSON. status_view
 * combines the link's snapshot, the session flag and the update verdict code. The two JSON forms
 * hold the same members and differ only in how those members are ordered.
 */
#include "runtime/web_state.h"

namespace kestrow {
namespace {

// Absent optional fields become JSON null instead of being left out, so every key is always
// present.
template <class Json>
Json to_json(const StatusView& view) {
  Json out = Json::object();
  out["version"] = view.version;
  out["paired"] = view.paired;
  out["link_id"] = view.link_id ? Json(*view.link_id) : Json(nullptr);
  out["pending_code"] = view.pending_code ? Json(*view.pending_code) : Json(nullptr);
  out["pending_expires_at"] =
      view.pending_expires_at ? Json(*view.pending_expires_at) : Json(nullptr);
  out["session_active"] = view.session_active;
  out["update_verdict"] = view.update_verdict;
  return out;
}

}  // namespace

std::string_view verdict_code(const std::optional<UpdateVerdict>& verdict) {
  if (!verdict) return "not_checked";
  switch (verdict->kind) {
    case UpdateVerdict::Kind::Forced:
      return "forced";
    case UpdateVerdict::Kind::Available:
      return "available";
    case UpdateVerdict::Kind::UpToDate:
      return "up_to_date";
    case UpdateVerdict::Kind::Ahead:
      return "ahead";
  }
  // Reached only for a kind value that matches none of the enumerators.
  return "not_checked";
}

StatusView status_view(const WebState& state) {
  // The snapshot is a copy, so its strings can be moved into the view.
  LinkSnapshot snap = state.link->snapshot();
  StatusView view;
  view.version = state.version;
  view.paired = snap.paired;
  view.link_id = std::move(snap.link_id);
  view.pending_code = std::move(snap.pending_code);
  view.pending_expires_at = snap.pending_expires_at;
  view.session_active = state.session_active;
  view.update_verdict = std::string(verdict_code(state.update.verdict));
  return view;
}

std::string status_json_declared(const StatusView& view) {
  // Compact output (indent -1); invalid UTF-8 inside a string is replaced instead of making dump
  // throw.
  return to_json<nlohmann::ordered_json>(view).dump(-1, ' ', false,
                                                    nlohmann::json::error_handler_t::replace);
}

nlohmann::json status_json_value(const StatusView& view) { return to_json<nlohmann::json>(view); }

}  // namespace kestrow
