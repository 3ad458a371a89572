/*
 * Runs each user action inside the "web state" lock and builds the returned status view under the
 * same hold, so the reply shows exactly the state the action left; link failures pass up as their
 * error text.
 */
#include "runtime/actions.h"

namespace kestrow {

StatusView read_status(Locked<WebState>& state) {
  return state.with([](WebState& s) { return status_view(s); });
}

Result<StatusView> begin_pairing(Locked<WebState>& state) {
  return state.with([](WebState& s) -> Result<StatusView> {
    // A failed pairing returns before any view is built; whatever the link left stays as it is.
    if (auto begun = s.link->begin_pairing(s.online); !begun) return fail(begun.error());
    return status_view(s);
  });
}

Result<StatusView> unbind(Locked<WebState>& state) {
  return state.with([](WebState& s) -> Result<StatusView> {
    if (auto unbound = s.link->unbind(); !unbound) return fail(unbound.error());
    return status_view(s);
  });
}

StatusView end_session(Locked<WebState>& state) {
  return state.with([](WebState& s) {
    s.session_active = false;
    return status_view(s);
  });
}

}  // namespace kestrow
