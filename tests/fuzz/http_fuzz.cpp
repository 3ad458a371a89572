// Whole request bytes in, whole answer out: collecting the header block (in one piece and in
// the pieces the input's first byte chooses), parsing, the Host and Origin rule and the real
// router with a link and credential store on a private home directory.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "credential_store.h"
#include "fuzz_home.h"
#include "locked.h"
#include "runtime/link.h"
#include "runtime/web_state.h"
#include "update.h"
#include "utf8.h"
#include "web/exchange.h"
#include "web/http.h"
#include "web_state_fixture.h"

namespace {

using namespace kestrow;

void check(bool ok) {
  if (!ok) std::abort();
}

// The framing every answer must have: status line, Content-Length equal to the body's bytes,
// and a body that is JSON or valid UTF-8 HTML as its type says.
void check_answer(std::string_view answer) {
  check(answer.starts_with("HTTP/1.1 "));
  const std::size_t head_end = answer.find("\r\n\r\n");
  check(head_end != std::string_view::npos);
  const std::string_view head = answer.substr(0, head_end);
  const std::string_view body = answer.substr(head_end + 4);
  const std::string length_line = "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  check(std::string(head).append("\r\n").find(length_line) != std::string::npos);
  const int status = std::stoi(std::string(answer.substr(9, 3)));
  check(status == 200 || status == 403 || status == 404 || status == 409 || status == 431 ||
        status == 500);
  if (head.find("Content-Type: application/json") != std::string_view::npos) {
    check(nlohmann::json::accept(body));
  } else {
    check(head.find("Content-Type: text/html; charset=utf-8") != std::string_view::npos);
    check(is_valid_utf8(body));
  }
}

// The reader comes to the same end however the bytes are cut: here into pieces whose lengths
// cycle through 1 to `cut` bytes.
RequestReader read_in_pieces(std::string_view bytes, std::size_t cut) {
  RequestReader reader;
  for (std::size_t i = 0, n = 1; i < bytes.size(); i += n, n = n % cut + 1) {
    const RequestFraming framing = reader.add(bytes.substr(i, n));
    if (framing != RequestFraming::Incomplete) break;  // what follows is never read
  }
  return reader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto& home = fuzz::fuzz_home();
  // A fresh state per input keeps every run reproducible from its input alone.
  Locked<WebState> state(
      testing::make_web_state(testing::make_test_link(home / "credential.json", "fuzz-device")));
  if (size == 0) return 0;
  const std::size_t cut = data[0] % 16 + 1;
  const std::string_view received(reinterpret_cast<const char*>(data) + 1, size - 1);

  RequestReader whole;
  whole.add(received);
  const RequestReader pieces = read_in_pieces(received, cut);
  check(pieces.framing() == whole.framing());
  check(pieces.request() == whole.request());
  check(whole.size() <= kMaxRequestBytes);
  if (whole.framing() == RequestFraming::Complete) {
    check(whole.request().ends_with("\n\n") || whole.request().ends_with("\n\r\n"));
  }

  const std::string answer = answer_request(state, pieces.request(), 17654);
  check_answer(answer);
  check((whole.framing() == RequestFraming::TooLarge) == answer.starts_with("HTTP/1.1 431 "));
  // A second request on the same state: an action taken by the first one shows in it.
  check_answer(answer_request(state, "GET /api/local/status HTTP/1.1\r\n\r\n", 17654));
  return 0;
}
