/*
 * The local server's HTTP at the byte level. RequestReader collects bytes until the blank line
 * that ends the header block, or until a size limit. parse_local_request then reads method, path
 * and headers leniently. The Host and Origin checks decide whether the request comes from this
 * server's own pages, and frame_response writes status, headers and body as one string.
 */
#include "web/http.h"

#include <charconv>
#include <vector>

#include "ascii.h"
#include "utf8.h"

namespace kestrow {
namespace {

// Words separated by runs of white space; only the first `max` are collected.
std::vector<std::string_view> words(std::string_view s, std::size_t max) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size() && out.size() < max) {
    // A space can span several bytes, so the index advances by its length.
    if (const std::size_t n = unicode_space_at(s, i)) {
      i += n;
      continue;
    }
    const std::size_t start = i;
    while (i < s.size() && unicode_space_at(s, i) == 0) ++i;
    out.push_back(s.substr(start, i - start));
  }
  return out;
}

// The next line of `text` from `pos` (a "\r" directly before the "\n" goes with it).
std::string_view next_line(std::string_view text, std::size_t& pos) {
  const std::size_t end = text.find('\n', pos);
  // Without a newline the rest of the text is the last line and pos moves to the end.
  std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
  pos = end == std::string_view::npos ? text.size() : end + 1;
  if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

const std::string* header(const std::map<std::string, std::string>& headers,
                          const std::string& name) {
  // parse_local_request stores keys lower-cased, so names must be passed in lower case.
  const auto it = headers.find(name);
  return it == headers.end() ? nullptr : &it->second;
}

}  // namespace

RequestFraming RequestReader::add(std::string_view bytes) {
  // Once the block is framed or over the limit, further bytes are ignored.
  if (framing_ != RequestFraming::Incomplete) return framing_;
  // Appends only what fits, so received_ never exceeds kMaxRequestBytes.
  received_.append(bytes.substr(0, kMaxRequestBytes - received_.size()));
  for (std::size_t lf; (lf = received_.find('\n', scanned_)) != std::string::npos;) {
    std::string_view line(received_.data() + line_start_, lf - line_start_);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // scanned_ and line_start_ let each call search only new bytes while a partial line waits for
    // its newline.
    scanned_ = line_start_ = lf + 1;
    // The first line, even an empty one, is the request line; the next empty line ends the block.
    // For "GET / HTTP/1.1\r\nHost: x\r\n\r\n", end_ is the full 27 bytes.
    if (past_request_line_ && line.empty()) {
      end_ = lf + 1;
      return framing_ = RequestFraming::Complete;
    }
    past_request_line_ = true;
  }
  scanned_ = received_.size();
  // A block that ends within the limit is Complete even at exactly the limit; only a full buffer
  // with no blank line is TooLarge.
  if (received_.size() >= kMaxRequestBytes) framing_ = RequestFraming::TooLarge;
  return framing_;
}

std::string_view RequestReader::request() const {
  const std::string_view all = received_;
  // Bytes after the blank line, such as a body, are left out.
  return framing_ == RequestFraming::Complete ? all.substr(0, end_) : all;
}

LocalRequest parse_local_request(std::string_view received) {
  // Lossy decoding comes first because the space helpers expect valid UTF-8.
  const std::string text = utf8_lossy(received);
  LocalRequest request;
  std::size_t pos = 0;
  const std::string_view request_line = next_line(text, pos);
  const auto parts = words(request_line, 2);
  if (!parts.empty()) request.method = parts[0];
  // Only the first two words of the request line are read; the path loses any query string.
  if (parts.size() > 1) request.path = parts[1].substr(0, parts[1].find('?'));

  while (pos < text.size()) {
    const std::string_view line = next_line(text, pos);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers[ascii_lower(trim_unicode_space(line.substr(0, colon)))] =
        std::string(trim_unicode_space(line.substr(colon + 1)));
  }
  return request;
}

std::string host_of(std::string_view value) {
  if (const std::size_t scheme = value.rfind("://"); scheme != std::string_view::npos) {
    value.remove_prefix(scheme + 3);
  }
  value = value.substr(0, value.find('/'));
  if (const std::size_t colon = value.rfind(':'); colon != std::string_view::npos) {
    value = value.substr(0, colon);
  }
  const auto bracket = [](char c) { return c == '[' || c == ']'; };
  while (!value.empty() && bracket(value.front())) value.remove_prefix(1);
  while (!value.empty() && bracket(value.back())) value.remove_suffix(1);
  return std::string(value);
}

bool is_loopback_host(std::string_view host, LoopbackNames names) {
  // An exact, case-sensitive match; localhost and ::1 count only under LoopbackNames::All.
  if (host == "127.0.0.1") return true;
  return names == LoopbackNames::All && (host == "localhost" || host == "::1");
}

bool is_own_origin(std::string_view origin, std::uint16_t port, LoopbackNames names) {
  constexpr std::string_view scheme = "http://";
  if (!origin.starts_with(scheme)) return false;
  origin.remove_prefix(scheme.size());
  origin = origin.substr(0, origin.find('/'));
  std::string_view rest;
  if (origin.starts_with('[')) {
    const std::size_t close = origin.find(']');
    if (close == std::string_view::npos || origin.substr(1, close - 1) != "::1" ||
        names != LoopbackNames::All) {
      return false;
    }
    rest = origin.substr(close + 1);
  } else {
    const std::size_t colon = origin.find(':');
    const std::string_view host = origin.substr(0, colon);
    if (!is_loopback_host(host, names)) return false;
    if (colon != std::string_view::npos) rest = origin.substr(colon);
  }
  // No port means the default, so it matches only a server on port 80.
  if (rest.empty()) return port == 80;
  if (rest.front() != ':' || rest.size() < 2) return false;
  rest.remove_prefix(1);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  return error == std::errc() && end == rest.data() + rest.size() && port != 0 && value == port;
}

bool origin_allowed(const std::map<std::string, std::string>& headers, std::uint16_t port,
                    LoopbackNames names) {
  const std::string* host = header(headers, "host");
  // A POST must name a loopback Host; an Origin is optional, but if present it must be this exact
  // server.
  if (host == nullptr || !is_loopback_host(host_of(*host), names)) return false;
  const std::string* origin = header(headers, "origin");
  return origin == nullptr || is_own_origin(*origin, port, names);
}

bool host_allowed(const std::map<std::string, std::string>& headers, LoopbackNames names) {
  const std::string* host = header(headers, "host");
  // A missing Host passes here, unlike for POST.
  if (host != nullptr && !is_loopback_host(host_of(*host), names)) return false;
  if (names == LoopbackNames::All) return true;
  // A page that another program served under one of these names may read this server with it.
  const std::string* origin = header(headers, "origin");
  if (origin == nullptr) return true;
  const std::string origin_host = host_of(*origin);
  return origin_host != "localhost" && origin_host != "::1";
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 431:
      return "Request Header Fields Too Large";
    default:
      // Any other status still gets a phrase, so the status line stays well formed.
      return "Error";
  }
}

LocalResponse request_too_large() {
  return {431, std::string(kJsonType), R"({"error":"request_too_large"})"};
}

LocalResponse forbidden_user() {
  return {403, std::string(kJsonType), R"({"error":"forbidden_user"})"};
}

LocalResponse forbidden_origin() {
  return {403, std::string(kJsonType), R"({"error":"forbidden_origin"})"};
}

std::string frame_response(const LocalResponse& response) {
  std::string out;
  out.reserve(192 + response.body.size());
  out += "HTTP/1.1 ";
  out += std::to_string(response.status);
  out += ' ';
  out += reason_phrase(response.status);
  out += "\r\nContent-Type: ";
  out += response.content_type;
  out += "\r\nContent-Length: ";
  out += std::to_string(response.body.size());
  // Content-Length counts body bytes, and the connection closes after this one response.
  out += "\r\nConnection: close\r\n";
  if (response.content_type.starts_with("text/html")) {
    // The page's forms act with its own origin: no foreign page may frame it.
    out += "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n";
  }
  out += "\r\n";
  out += response.body;
  return out;
}

}  // namespace kestrow
