/*
 * Turns a client's raw bytes into a framed response: frame, parse, check Host and Origin, then
 * route.
 */
#include "web/exchange.h"

#include "web/http.h"
#include "web/routes.h"

namespace kestrow {

std::string answer_request(Locked<WebState>& state, std::string_view received, std::uint16_t port,
                           LoopbackNames names) {
  RequestReader reader;
  // One add: bytes with no blank line stay Incomplete, and request() then yields all of them,
  // which are parsed anyway.
  reader.add(received);
  return answer_request(state, reader, port, names);
}

std::string answer_request(Locked<WebState>& state, const RequestReader& reader, std::uint16_t port,
                           LoopbackNames names) {
  if (reader.framing() == RequestFraming::TooLarge) return frame_response(request_too_large());
  const LocalRequest request = parse_local_request(reader.request());
  // POST needs a loopback Host and, if one was sent, an Origin of this server; other methods pass
  // the looser Host rule.
  const bool allowed = request.method == "POST" ? origin_allowed(request.headers, port, names)
                                                : host_allowed(request.headers, names);
  if (!allowed) return frame_response(forbidden_origin());
  return frame_response(route_local_request(state, request.method, request.path));
}

}  // namespace kestrow
