// Layers, each using only those before it: platform -> vault, JSON -> store, update, settings
// -> runtime -> web -> app. runtime/ never includes web/.
// The shared runtime state behind the "web state" lock, and its one read model.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "locked.h"
#include "runtime/link.h"
#include "update.h"

namespace kestrow {

struct WebState {
  UpdateStatus update;
  std::string version;
  nlohmann::json mirror;
  std::unique_ptr<LinkClient> link;
  bool session_active = false;
  bool online = true;
};

using SharedWebState = std::shared_ptr<Locked<WebState>>;

struct StatusView {
  std::string version;
  bool paired = false;
  std::optional<std::string> link_id;
  std::optional<std::string> pending_code;
  std::optional<std::int64_t> pending_expires_at;
  bool session_active = false;
  std::string update_verdict;
};

// Caller holds the "web state" lock.
StatusView status_view(const WebState& state);

// "not_checked", "forced", "available", "up_to_date" or "ahead".
std::string_view verdict_code(const std::optional<UpdateVerdict>& verdict);

// Members in declared order, compact (the window's command results).
std::string status_json_declared(const StatusView& view);
// A generic JSON value: members come out in ascending key order (the local web).
nlohmann::json status_json_value(const StatusView& view);

}  // namespace kestrow
