// The four things a user can do from this computer. Each takes the "web state" lock for its
// whole duration. Callers log; these do not.
#pragma once

#include "result.h"
#include "runtime/web_state.h"

namespace kestrow {

StatusView read_status(Locked<WebState>& state);
Result<StatusView> begin_pairing(Locked<WebState>& state);
Result<StatusView> unbind(Locked<WebState>& state);
StatusView end_session(Locked<WebState>& state);

}  // namespace kestrow
