// One request per connection on the loopback port: collecting its header block, parsing it, the
// Host and Origin rule, and the framing of the answer. Pure: bytes in, bytes out.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kestrow {

inline constexpr std::size_t kMaxRequestBytes = 8192;

inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kHtmlType = "text/html; charset=utf-8";

// Where the bytes of one request stand.
enum class RequestFraming {
  Incomplete,  // its header block has not ended yet
  Complete,    // the header block ended (the first empty line after the request line)
  TooLarge,    // the header block does not end within kMaxRequestBytes
};

// Collects a request as its pieces arrive, until its header block is whole. Bytes after the
// header block (a body) are never kept.
class RequestReader {
 public:
  RequestFraming add(std::string_view bytes);
  RequestFraming framing() const { return framing_; }
  // What to parse: the header block when complete, otherwise everything received so far (a
  // client that ended its sending side early is answered from that).
  std::string_view request() const;
  std::size_t size() const { return received_.size(); }

 private:
  std::string received_;
  std::size_t scanned_ = 0;     // bytes already searched for a line feed
  std::size_t line_start_ = 0;  // start of the line being read
  bool past_request_line_ = false;
  std::size_t end_ = 0;  // end of the header block, once complete
  RequestFraming framing_ = RequestFraming::Incomplete;
};

struct LocalRequest {
  std::string method;  // first word of the request line, as received; may be empty
  std::string path;    // second word up to the first "?"; may be empty
  std::map<std::string, std::string> headers;  // trimmed, names ASCII-lower-cased, last wins
};

struct LocalResponse {
  std::uint16_t status = 200;
  std::string content_type;
  std::string body;
};

// Parses the bytes of one request (invalid UTF-8 becomes U+FFFD). Never fails: a missing or
// partial request line gives empty words.
LocalRequest parse_local_request(std::string_view received);

// The host of a Host or Origin value: scheme, path and port removed, brackets stripped.
std::string host_of(std::string_view value);

// The names that reach only this server at its port. When another program holds [::1] there,
// `localhost` and `[::1]` may lead a browser to that program, whose page could then reach this
// server under those names: only 127.0.0.1 is its own then.
enum class LoopbackNames { All, Ipv4Only };

// True for "127.0.0.1", "localhost" and "::1", compared exactly (only the first for
// `Ipv4Only`).
bool is_loopback_host(std::string_view host, LoopbackNames names = LoopbackNames::All);

// True when an Origin value is Kestrow's own: "http://", a loopback host ("127.0.0.1",
// "localhost" or "[::1]", as `names` allows) and the listening port, where no port written
// means 80. A path after it does not matter.
bool is_own_origin(std::string_view origin, std::uint16_t port,
                   LoopbackNames names = LoopbackNames::All);

// The rule for POST: a loopback Host is required, and an Origin, if sent, must be Kestrow's own
// on the listening `port`. A page on any other port of this computer may belong to another
// account or to any local server, and the browser it runs in is the user's own.
bool origin_allowed(const std::map<std::string, std::string>& headers, std::uint16_t port,
                    LoopbackNames names = LoopbackNames::All);

// The rule for every request: a Host, if sent, must be loopback. Refuses pages that rebind a
// name of their own to 127.0.0.1 and read the status (pairing code included) through it. With
// `Ipv4Only`, an Origin that names `localhost` or `[::1]` is refused as well.
bool host_allowed(const std::map<std::string, std::string>& headers,
                  LoopbackNames names = LoopbackNames::All);

std::string_view reason_phrase(std::uint16_t status);

// The fixed refusals: a header block over the limit (431), a client of another account (403),
// and a Host or Origin the rule refuses (403). None touches the state.
LocalResponse request_too_large();
LocalResponse forbidden_user();
LocalResponse forbidden_origin();

// The whole answer as sent: status line, Content-Type, Content-Length (bytes), Connection:
// close, and for HTML two more lines that forbid framing the page.
std::string frame_response(const LocalResponse& response);

}  // namespace kestrow
