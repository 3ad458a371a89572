// Every loopback route, in an order that any state of the link answers with 200, with a part of
// each answer's body that shows the route itself answered. Shared by both platforms' client tests.
#pragma once

namespace kestrow::testing {

struct Route {
  const char* method;
  const char* path;
  const char* body_part;
};

inline constexpr Route kEveryRoute[] = {
    {"GET", "/", "<html"},
    {"GET", "/api/local/status", R"("version":"0.2.0")"},
    {"GET", "/api/local/mirror", R"({"systems":[]})"},
    {"POST", "/api/local/pairing/begin", R"("pending_code":")"},
    {"POST", "/api/local/session/end", R"({"ok":true})"},
    {"POST", "/api/local/unbind", R"({"ok":true})"},
};

}  // namespace kestrow::testing
