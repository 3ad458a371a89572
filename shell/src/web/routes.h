// What the loopback server answers: six routes, their JSON bodies and the status page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "locked.h"
#include "runtime/web_state.h"
#include "web/http.h"

namespace kestrow {

struct LocalRoute {
  std::string_view method;
  std::string_view path;
  // Takes the "web state" lock itself, through the same local actions the window calls.
  LocalResponse (*answer)(Locked<WebState>& state);
};

// The six routes in order: the page, status, mirror, and the three local actions.
std::vector<LocalRoute> local_route_table();

// The answer of the route that matches exactly, byte for byte; anything else is 404
// {"error":"not_found"}, without taking the lock.
LocalResponse route_local_request(Locked<WebState>& state, std::string_view method,
                                  std::string_view path);

// {"error":text,"ok":false}, compact.
std::string error_object(std::string_view text);

// The HTML status page for a status view converted to a generic JSON value.
std::string render_status_page(const nlohmann::json& view);

}  // namespace kestrow
