/*
 * Maps a loopback request's method and path to an answer. A fixed table pairs six exact method and
 * path pairs with handler functions, and route_local_request scans it in order, answering 404 JSON
 * when nothing matches. Each handler reaches the shared web state only through the runtime actions
 * or the state's own lock, then wraps the result in a LocalResponse with a JSON or HTML type. All
 * JSON bodies go through compact, and the HTML page is built from the same status view that the
 * status route returns.
 */
#include "web/routes.h"

#include "runtime/actions.h"

namespace kestrow {
namespace {

// Compact, keys ascending; text that is not UTF-8 is replaced rather than thrown on.
std::string compact(const nlohmann::json& value) {
  // Indent -1 gives one line with no newlines, and false keeps non-ASCII text as UTF-8 rather than
  // escaping it. The replace handler writes U+FFFD for invalid UTF-8 instead of throwing, so a bad
  // byte in the state cannot abort an answer.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

LocalResponse json_answer(std::uint16_t status, std::string body) {
  return {status, std::string(kJsonType), std::move(body)};
}

std::string ok_body() { return R"({"ok":true})"; }

LocalResponse page(Locked<WebState>& state) {
  return {200, std::string(kHtmlType), render_status_page(status_json_value(read_status(state)))};
}

LocalResponse status(Locked<WebState>& state) {
  return json_answer(200, compact(status_json_value(read_status(state))));
}

LocalResponse mirror(Locked<WebState>& state) {
  return json_answer(200, state.with([](WebState& s) { return compact(s.mirror); }));
}

LocalResponse pairing_begin(Locked<WebState>& state) {
  const auto view = begin_pairing(state);
  // A pairing that cannot begin answers 409, with its error text in {"error":...,"ok":false}.
  if (!view) return json_answer(409, error_object(view.error()));
  return json_answer(200, compact(status_json_value(*view)));
}

LocalResponse unbind_link(Locked<WebState>& state) {
  const auto view = unbind(state);
  if (!view) return json_answer(500, error_object(view.error()));
  return json_answer(200, ok_body());
}

LocalResponse session_end(Locked<WebState>& state) {
  (void)end_session(state);
  return json_answer(200, ok_body());
}

}  // namespace

std::vector<LocalRoute> local_route_table() {
  return {
      {"GET", "/", page},
      {"GET", "/api/local/status", status},
      {"GET", "/api/local/mirror", mirror},
      {"POST", "/api/local/pairing/begin", pairing_begin},
      {"POST", "/api/local/unbind", unbind_link},
      {"POST", "/api/local/session/end", session_end},
  };
}

LocalResponse route_local_request(Locked<WebState>& state, std::string_view method,
                                  std::string_view path) {
  // The table is rebuilt on every call. Matching is exact, so "get" or "/api/local/status/" falls
  // through to 404.
  for (const LocalRoute& route : local_route_table()) {
    if (route.method == method && route.path == path) return route.answer(state);
  }
  return json_answer(404, R"({"error":"not_found"})");
}

std::string error_object(std::string_view text) {
  return compact(nlohmann::json{{"error", text}, {"ok", false}});
}

std::string render_status_page(const nlohmann::json& view) {
  const auto text = [&](const char* key) -> std::string {
    const auto it = view.find(key);
    // A missing or non-string key renders as empty text.
    return it != view.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto paired = view.find("paired");
  const bool is_paired = paired != view.end() && paired->is_boolean() && paired->get<bool>();
  const auto session = view.find("session_active");

  std::string page =
      R"(<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>Kestrow</title></head>)"
      R"(<body><h1>Kestrow</h1><p>Version: )";
  page += text("version");
  page += "</p><p>Pairing: ";
  page += is_paired ? "paired" : "not paired";
  page += "</p>";
  // The code paragraph appears only when pending_code is a string, so a null or absent code leaves
  // it out.
  if (const auto code = view.find("pending_code"); code != view.end() && code->is_string()) {
    page += "<p>Pairing code: <strong>";
    page += code->get<std::string>();
    page += "</strong> (enter it in the cloud console to confirm)</p>";
  }
  page += "<p>Update: ";
  page += text("update_verdict");
  page += "</p><p>Session active: ";
  // session_active is written as its JSON text, so true, false or null appear as such, and an
  // absent key is also shown as null.
  page += session == view.end() ? std::string("null") : compact(*session);
  page += R"(</p><form method="post" action="/api/local/pairing/begin"><button type="submit">)"
          R"(Start pairing</button></form><form method="post" action="/api/local/unbind">)"
          R"(<button type="submit">Unbind this device</button></form>)"
          R"(<form method="post" action="/api/local/session/end"><button type="submit">)"
          R"(End current session (this device only)</button></form></body></html>)";
  return page;
}

}  // namespace kestrow
