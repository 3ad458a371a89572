/*
 * Sends one request on a fresh connection, then reads until the server closes; the client closes
 * when the call returns.
 */
#include "loopback_client.h"

namespace kestrow::testing {

std::string round_trip(std::uint16_t port, std::string_view request, ClientSocket kind) {
  LoopbackClient client(port, kind);
  if (!client.connected()) return "<no connection>";
  client.send(request);
  return client.read_all();
}

}  // namespace kestrow::testing
