// One request's way through the local web: its header block, the Host and Origin rule, and
// the router with the shared state. The one place that joins the pure HTTP code and the routes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "locked.h"
#include "runtime/web_state.h"
#include "web/http.h"

namespace kestrow {

// The whole answer to the bytes a client sent to the listening `port`: 431 for a header block
// over the limit, 403 for a Host or Origin the rule refuses (both without touching the state),
// else the router's.
// `names` are the host names the rule takes for this server's own.
std::string answer_request(Locked<WebState>& state, std::string_view received, std::uint16_t port,
                           LoopbackNames names = LoopbackNames::All);

// The same for a request the server has already collected, without reading its bytes again.
std::string answer_request(Locked<WebState>& state, const RequestReader& reader, std::uint16_t port,
                           LoopbackNames names = LoopbackNames::All);

}  // namespace kestrow
