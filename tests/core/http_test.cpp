/*
 * Tests for the local HTTP surface. RequestReader gathers the header block up to a byte limit.
 * parse_local_request splits it into method, path and lower-cased headers. host_allowed and
 * origin_allowed accept or refuse by the Host and Origin headers. route_local_request maps a
 * method and path to a LocalResponse, and frame_response turns that into raw bytes. answer_request
 * chains all of these for one raw request. The WebStateTest fixture supplies shared state that is
 * optionally paired, with a credential file on disk.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "web/exchange.h"
#include "web/http.h"
#include "web/routes.h"
#include "web_fixture.h"

namespace kestrow {
namespace {

using Headers = std::map<std::string, std::string>;

// The status body as the status route serves it: members in sorted key order, for a fresh unpaired
// state.
const char kFreshStatus[] =
    R"({"link_id":null,"paired":false,"pending_code":null,"pending_expires_at":null,)"
    R"("session_active":false,"update_verdict":"not_checked","version":"0.2.0"})";

// The full page for that fresh state: no pending code line, and three POST forms matching the
// three POST routes.
const char kFreshPage[] =
    R"(<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>Kestrow</title></head>)"
    R"(<body><h1>Kestrow</h1><p>Version: 0.2.0</p><p>Pairing: not paired</p>)"
    R"(<p>Update: not_checked</p><p>Session active: false</p>)"
    R"(<form method="post" action="/api/local/pairing/begin"><button type="submit">)"
    R"(Start pairing</button></form><form method="post" action="/api/local/unbind">)"
    R"(<button type="submit">Unbind this device</button></form>)"
    R"(<form method="post" action="/api/local/session/end"><button type="submit">)"
    R"(End current session (this device only)</button></form></body></html>)";

// The status line is everything before the first CRLF.
std::string status_line(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

// The body is everything after the first blank line, or empty when no blank line exists.
std::string body_of(const std::string& raw) {
  const std::size_t end = raw.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : raw.substr(end + 4);
}

// Parsing rules pinned here. The query is cut at the first '?'. Words are split on runs of Unicode
// white space, including no-break space (U+00A0), ideographic space (U+3000) and thin space
// (U+2009). Each invalid UTF-8 byte becomes U+FFFD. Header names and values are trimmed, and names
// are lower-cased. The last of a repeated name wins. Lines without a colon are skipped. Nothing
// after the first empty line is read.
TEST(ParseLocalRequestTest, RequestLineAndHeaders) {
  struct Case {
    const char* name;
    std::string input;
    std::string method, path;
    Headers headers;
  };
  const Case cases[] = {
      {"query dropped, version ignored",
       "GET /api/local/status?x=1&y=?2 HTTP/1.1\r\n\r\n",
       "GET",
       "/api/local/status",
       {}},
      {"method kept as received", "get / HTTP/1.1\r\n", "get", "/", {}},
      {"nothing received", "", "", "", {}},
      {"partial request line", "GE", "GE", "", {}},
      {"request line cut after the method", "POST ", "POST", "", {}},
      {"extra words ignored", "GET /a b c\r\n", "GET", "/a", {}},
      {"runs of Unicode white space split words",
       "\t GET\xE3\x80\x80\xC2\xA0/x\xE2\x80\x89HTTP/1.1",
       "GET",
       "/x",
       {}},
      {"non-breaking space is no part of a word", "GET\xC2\xA0/p", "GET", "/p", {}},
      {"invalid UTF-8 becomes U+FFFD",
       "GET /a\xFF\xC3 HTTP/1.1",
       "GET",
       "/a\xEF\xBF\xBD\xEF\xBF\xBD",
       {}},
      {"headers trimmed, names lower-cased, values kept",
       "GET / HTTP/1.1\r\n  HoSt :  127.0.0.1:17654 \r\nX-\xC3\x84: Ab\xE3\x80\x80\r\n\r\n", "GET",
       "/", Headers{{"host", "127.0.0.1:17654"}, {"x-\xC3\x84", "Ab"}}},
      {"bare line feeds", "GET / HTTP/1.1\nHost: a\nOrigin: b\n", "GET", "/",
       Headers{{"host", "a"}, {"origin", "b"}}},
      {"last of the same name wins", "GET / X\r\nHost: a\r\nhost: b\r\nHOST: c\r\n", "GET", "/",
       Headers{{"host", "c"}}},
      {"line without a colon skipped", "GET / X\r\nnonsense\r\nA:\r\n:v\r\n", "GET", "/",
       Headers{{"a", ""}, {"", "v"}}},
      {"nothing after the first empty line", "POST / X\r\nA: 1\r\n\r\nHost: evil\r\n\r\nB: 2",
       "POST", "/", Headers{{"a", "1"}}},
      {"no headers and no empty line", "GET /p HTTP/1.1\r\nA: 1", "GET", "/p", Headers{{"a", "1"}}},
  };
  // A partial request line still yields what was received: "GE" becomes the method with an empty
  // path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LocalRequest request = parse_local_request(c.input);
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.headers, c.headers);
  }
}

TEST(HostRuleTest, HostOf) {
  struct Case {
    const char* value;
    const char* want;
  };
  const Case cases[] = {
      {"127.0.0.1:17654", "127.0.0.1"},
      {"localhost", "localhost"},
      {"[::1]:17654", "::1"},
      {"http://localhost:17654", "localhost"},
      {"http://127.0.0.1:17654/x", "127.0.0.1"},
      {"null", "null"},
      {"LOCALHOST:17654", "LOCALHOST"},
      {"[::1]", ":"},
      {"127.0.0.10:17654", "127.0.0.10"},
      {"http://evil.com://localhost", "localhost"},
      {"localhost/http://evil.com", "evil.com"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(host_of(c.value), c.want);
  }
}

// Both rules with every loopback name, and with 127.0.0.1 alone (another program holds [::1], so
// `localhost` and `[::1]` may lead elsewhere).
TEST(HostRuleTest, OriginAllowedAndHostAllowed) {
  struct Case {
    const char* name;
    Headers headers;
    bool origin_ok;       // the rule for POST
    bool host_ok;         // the rule for every method
    bool origin_ok_ipv4;  // the same two with 127.0.0.1 alone
    bool host_ok_ipv4;
  };
  const Case cases[] = {
      {"no headers", {}, false, true, false, true},
      {"loopback host, no origin", {{"host", "127.0.0.1:17654"}}, true, true, true, true},
      {"loopback host and origin",
       {{"host", "127.0.0.1:17654"}, {"origin", "http://127.0.0.1:17654"}},
       true,
       true,
       true,
       true},
      {"localhost with loopback origin",
       {{"host", "localhost:17654"}, {"origin", "http://localhost:17654"}},
       true,
       true,
       false,
       false},
      {"localhost host alone", {{"host", "localhost:17654"}}, true, true, false, false},
      {"ipv6 host and origin",
       {{"host", "[::1]:17654"}, {"origin", "http://[::1]:17654"}},
       true,
       true,
       false,
       false},
      {"loopback host, localhost origin",
       {{"host", "127.0.0.1:17654"}, {"origin", "http://localhost:17654"}},
       true,
       true,
       false,
       false},
      {"loopback host, ipv6 origin",
       {{"host", "127.0.0.1:17654"}, {"origin", "http://[::1]:17654"}},
       true,
       true,
       false,
       false},
      {"origin null", {{"host", "localhost:17654"}, {"origin", "null"}}, false, true, false, false},
      {"loopback host, foreign origin",
       {{"host", "127.0.0.1"}, {"origin", "https://evil.example"}},
       false,
       true,
       false,
       true},
      {"foreign origin",
       {{"host", "localhost"}, {"origin", "https://evil.example"}},
       false,
       true,
       false,
       false},
      {"origin without host", {{"origin", "http://localhost"}}, false, true, false, false},
      {"foreign host", {{"host", "192.168.1.5:17654"}}, false, false, false, false},
      {"rebound name", {{"host", "attacker.example:17654"}}, false, false, false, false},
      {"letter case counts", {{"host", "LOCALHOST"}}, false, false, false, false},
      {"empty host", {{"host", ""}}, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 17654 here is the listening port that origin_allowed compares with the Origin header's port.
    EXPECT_EQ(origin_allowed(c.headers, 17654), c.origin_ok);
    EXPECT_EQ(host_allowed(c.headers), c.host_ok);
    EXPECT_EQ(origin_allowed(c.headers, 17654, LoopbackNames::Ipv4Only), c.origin_ok_ipv4);
    EXPECT_EQ(host_allowed(c.headers, LoopbackNames::Ipv4Only), c.host_ok_ipv4);
  }
}

// Only Kestrow's own origin may post: the same scheme, a loopback name and the listening port.
TEST(HostRuleTest, OwnOriginOnly) {
  struct Case {
    const char* origin;
    std::uint16_t port;
    bool want;
  };
  const Case cases[] = {
      {"http://127.0.0.1:17654", 17654, true},
      {"http://localhost:17654", 17654, true},
      {"http://[::1]:17654", 17654, true},
      {"http://127.0.0.1:17654/", 17654, true},
      {"http://localhost:17654/api/local/unbind", 17654, true},
      {"http://[::1]:17654/x", 17654, true},
      {"http://localhost", 80, true},
      {"http://[::1]/x", 80, true},
      {"http://127.0.0.1:8080", 17654, false},
      {"http://localhost:3000", 17654, false},
      {"http://127.0.0.1", 17654, false},
      {"http://[::1]:8080", 17654, false},
      {"http://127.0.0.1:17654", 8080, false},
      {"https://127.0.0.1:17654", 17654, false},
      {"HTTP://127.0.0.1:17654", 17654, false},
      {"http://LOCALHOST:17654", 17654, false},
      {"http://::1:17654", 17654, false},
      {"http://[localhost]:17654", 17654, false},
      {"http://127.0.0.10:17654", 17654, false},
      {"http://evil.example://127.0.0.1:17654", 17654, false},
      {"http://user@127.0.0.1:17654", 17654, false},
      {"http://127.0.0.1:017654", 17654, true},
      {"http://127.0.0.1:", 17654, false},
      {"http://127.0.0.1:+17654", 17654, false},
      {"http://127.0.0.1:17654x", 17654, false},
      {"http://127.0.0.1:83190", 17654, false},  // 17654 + 65536
      {"http://127.0.0.1:0", 0, false},
      {"null", 17654, false},
      {"", 17654, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " on " + std::to_string(c.port));
    EXPECT_EQ(is_own_origin(c.origin, c.port), c.want);
  }
}

// frame_response writes the status line with reason_phrase, Content-Type, a byte-count
// Content-Length and Connection: close. HTML responses add two headers that forbid framing, and
// other types get none.
TEST(FrameResponseTest, ExactBytes) {
  struct Case {
    const char* name;
    LocalResponse response;
    std::string want;
  };
  const Case cases[] = {
      {"json keeps exactly three header lines",
       {200, "application/json", R"({"ok":true})"},
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
       "Connection: close\r\n\r\n{\"ok\":true}"},
      {"500 reads Error",
       {500, "application/json", "{}"},
       "HTTP/1.1 500 Error\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
       "Connection: close\r\n\r\n{}"},
      {"length in bytes, not characters",
       {409, "application/json", "\xE9\x85\x8D\xC3\xA9"},
       "HTTP/1.1 409 Conflict\r\nContent-Type: application/json\r\nContent-Length: 5\r\n"
       "Connection: close\r\n\r\n\xE9\x85\x8D\xC3\xA9"},
      {"html may not be framed",
       {200, "text/html; charset=utf-8", "<p>"},
       "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 3\r\n"
       "Connection: close\r\nX-Frame-Options: DENY\r\n"
       "Content-Security-Policy: frame-ancestors 'none'\r\n\r\n<p>"},
      {"empty body",
       {404, "application/json", ""},
       "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 0\r\n"
       "Connection: close\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frame_response(c.response), c.want);
  }
  // Codes without a known phrase, such as 418 and 0, read "Error".
  EXPECT_EQ(reason_phrase(403), "Forbidden");
  EXPECT_EQ(reason_phrase(431), "Request Header Fields Too Large");
  EXPECT_EQ(reason_phrase(418), "Error");
  EXPECT_EQ(reason_phrase(0), "Error");
}

TEST(StatusPageTest, ExactBytes) {
  // The page is rendered from the same JSON view the status route returns.
  nlohmann::json view = nlohmann::json::parse(kFreshStatus);
  EXPECT_EQ(render_status_page(view), kFreshPage);

  // The pairing code line appears only while pending_code is a string, and it sits between the
  // pairing and update lines.
  view["paired"] = true;
  view["pending_code"] = "004217";
  view["session_active"] = true;
  view["update_verdict"] = "available";
  const std::string page = render_status_page(view);
  EXPECT_NE(page.find("<p>Pairing: paired</p><p>Pairing code: <strong>004217</strong> (enter it "
                      "in the cloud console to confirm)</p><p>Update: available</p><p>Session "
                      "active: true</p><form"),
            std::string::npos)
      << page;
}

TEST(StatusPageTest, MissingOrMistypedMembers) {
  // A string member is shown only when it is a string, so version 2 prints empty. paired counts
  // only as the boolean true, so the string "true" is "not paired". session_active is printed as
  // JSON, giving "null" when it is missing.
  const std::string page = render_status_page(
      nlohmann::json{{"version", 2}, {"paired", "true"}, {"pending_code", nullptr}});
  EXPECT_NE(page.find("<p>Version: </p><p>Pairing: not paired</p><p>Update: </p>"
                      "<p>Session active: null</p>"),
            std::string::npos)
      << page;
  // A non-object view renders like an empty one rather than failing.
  EXPECT_NE(render_status_page(nlohmann::json::array()).find("Session active: null"),
            std::string::npos);
}

TEST(RouteTableTest, SixRoutesInOrder) {
  // The table order is fixed: three GET routes, then three POST routes.
  const auto table = local_route_table();
  ASSERT_EQ(table.size(), 6u);
  const char* want[][2] = {{"GET", "/"},
                           {"GET", "/api/local/status"},
                           {"GET", "/api/local/mirror"},
                           {"POST", "/api/local/pairing/begin"},
                           {"POST", "/api/local/unbind"},
                           {"POST", "/api/local/session/end"}};
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].method, want[i][0]);
    EXPECT_EQ(table[i].path, want[i][1]);
  }
}

class AnswerTest : public testing::WebStateTest {};

// The method is case-sensitive and paths must match exactly, with no trailing or doubled slash. An
// exact "POST" meets the origin rule before routing, so a POST to no route from a foreign Host is
// 403, while a loopback POST to "/" is 404. Every other method, including lower-case "post" and
// HEAD, meets only the host rule. Query text is dropped before routing.
TEST_F(AnswerTest, HostAndOriginRuleThenRouter) {
  auto state = make_state();
  struct Case {
    const char* name;
    std::string request;
    std::string status;
    std::string body;  // empty: not checked
  };
  const std::string forbidden = R"({"error":"forbidden_origin"})";
  const std::string not_found = R"({"error":"not_found"})";
  const std::string ok = R"({"ok":true})";
  const Case cases[] = {
      {"status without any header", "GET /api/local/status?x=1 HTTP/1.1", "HTTP/1.1 200 OK",
       kFreshStatus},
      {"mirror", "GET /api/local/mirror HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 200 OK",
       R"({"systems":[]})"},
      {"page", "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", "HTTP/1.1 200 OK", kFreshPage},
      {"lower-case method", "get / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", not_found},
      {"empty request", "", "HTTP/1.1 404 Not Found", not_found},
      {"GET of a POST route", "GET /api/local/unbind HTTP/1.1", "HTTP/1.1 404 Not Found",
       not_found},
      {"HEAD carries the body too", "HEAD / HTTP/1.1", "HTTP/1.1 404 Not Found", not_found},
      {"trailing slash", "GET /api/local/status/ HTTP/1.1", "HTTP/1.1 404 Not Found", not_found},
      {"double slash", "GET //api/local/status HTTP/1.1", "HTTP/1.1 404 Not Found", not_found},
      {"POST / with loopback host", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "HTTP/1.1 404 Not Found", not_found},
      {"POST without Host", "POST /api/local/session/end HTTP/1.1\r\n\r\n",
       "HTTP/1.1 403 Forbidden", forbidden},
      {"POST with origin null",
       "POST /api/local/session/end HTTP/1.1\r\nHost: localhost:17654\r\nOrigin: null\r\n\r\n",
       "HTTP/1.1 403 Forbidden", forbidden},
      {"POST from a foreign host to no route", "POST /nowhere HTTP/1.1\r\nHost: 192.168.1.5\r\n",
       "HTTP/1.1 403 Forbidden", forbidden},
      {"POST with loopback Host and no Origin",
       "POST /api/local/session/end HTTP/1.1\r\nHost: 127.0.0.1:17654\r\n\r\n", "HTTP/1.1 200 OK",
       ok},
      {"POST with names in any case and padded values",
       "POST /api/local/session/end HTTP/1.1\r\nHOST:   [::1]:9 \r\nOrigin:\t "
       "http://localhost:17654 \r\n\r\n",
       "HTTP/1.1 200 OK", ok},
      {"POST from a page on another loopback port",
       "POST /api/local/session/end HTTP/1.1\r\nHost: 127.0.0.1:17654\r\nOrigin: "
       "http://127.0.0.1:8080\r\n\r\n",
       "HTTP/1.1 403 Forbidden", forbidden},
      {"POST: the last Host decides (loopback)",
       "POST /api/local/session/end X\r\nHost: evil.com\r\nHost: localhost\r\n\r\n",
       "HTTP/1.1 200 OK", ok},
      {"POST: the last Host decides (foreign)",
       "POST /api/local/session/end X\r\nHost: localhost\r\nHost: evil.com\r\n\r\n",
       "HTTP/1.1 403 Forbidden", forbidden},
      {"GET from a foreign Host is refused",
       "GET /api/local/status HTTP/1.1\r\nHost: 192.168.1.5:17654\r\n\r\n",
       "HTTP/1.1 403 Forbidden", forbidden},
      {"GET through a rebound name is refused",
       "GET / HTTP/1.1\r\nHost: rebind.attacker.example:17654\r\nOrigin: "
       "http://rebind.attacker.example:17654\r\n\r\n",
       "HTTP/1.1 403 Forbidden", forbidden},
      {"GET with loopback Host and any Origin",
       "GET /api/local/status HTTP/1.1\r\nHost: localhost\r\nOrigin: https://x.example\r\n\r\n",
       "HTTP/1.1 200 OK", kFreshStatus},
      {"lower-case post is a GET-like method",
       "post /api/local/session/end HTTP/1.1\r\nHost: evil.com\r\n\r\n", "HTTP/1.1 403 Forbidden",
       forbidden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 17654 is the listening port that the POST origin rule compares against.
    const std::string raw = answer_request(*state, c.request, 17654);
    EXPECT_EQ(status_line(raw), c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(body_of(raw), c.body);
    }
  }
}

TEST_F(AnswerTest, RefusedRequestsLeaveTheStateAlone) {
  // Every refusal below happens before routing, so the pairing state and the credential file must
  // be untouched.
  auto state = make_state(/*paired=*/true);
  const char* refused[] = {
      "POST /api/local/pairing/begin HTTP/1.1\r\n\r\n",
      "POST /api/local/unbind HTTP/1.1\r\nHost: localhost\r\nOrigin: http://evil.com\r\n\r\n",
      "POST /api/local/unbind HTTP/1.1\r\nHost: evil.com\r\n\r\n",
      "POST /api/local/unbind HTTP/1.1\r\nHost: localhost:17654\r\nOrigin: "
      "http://localhost:3000\r\n\r\n",
      "POST /api/local/pairing/begin HTTP/1.1\r\nHost: 127.0.0.1:17654\r\nOrigin: "
      "http://127.0.0.1\r\n\r\n",
  };
  for (const char* request : refused) {
    SCOPED_TRACE(request);
    EXPECT_EQ(status_line(answer_request(*state, request, 17654)), "HTTP/1.1 403 Forbidden");
  }
  EXPECT_TRUE(std::filesystem::exists(credential_file()));
  const auto snapshot = state->with([](WebState& s) { return s.link->snapshot(); });
  EXPECT_TRUE(snapshot.paired);
  EXPECT_FALSE(snapshot.pending_code);
}

// The header block is read whole, up to its first empty line, however it is cut into pieces;
// one that does not end within the limit is refused, so no Host line can hide past a cut.
TEST(RequestReaderTest, HeaderBlockInPieces) {
  // The padding makes the whole request exactly kMaxRequestBytes long: prefix, 'a' bytes, then the
  // four-byte "\r\n\r\n".
  const std::string padded_get = [] {
    std::string r = "GET /api/local/status HTTP/1.1\r\nX-Pad: ";
    r += std::string(kMaxRequestBytes - r.size() - 4, 'a');
    return r + "\r\n\r\n";  // ends on the last byte allowed
  }();
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    RequestFraming want;
    std::string request;  // what is parsed
  };
  // The block is Complete at the first empty line, ended by CRLF or a bare LF, and request()
  // excludes any bytes after it. A lone CR ends no line. An unfinished block that passes the limit
  // is TooLarge, and its bytes are not kept.
  const Case cases[] = {
      {"whole in one piece",
       {"GET / X\r\nHost: a\r\n\r\nbody"},
       RequestFraming::Complete,
       "GET / X\r\nHost: a\r\n\r\n"},
      {"request line, then headers",
       {"GET / X\r\n", "Host: a\r\n\r\n"},
       RequestFraming::Complete,
       "GET / X\r\nHost: a\r\n\r\n"},
      {"carriage return and line feed apart",
       {"GET / X\r\nHost: a\r\n\r", "\n"},
       RequestFraming::Complete,
       "GET / X\r\nHost: a\r\n\r\n"},
      {"bare line feeds", {"GET / X\n", "\n"}, RequestFraming::Complete, "GET / X\n\n"},
      {"an empty request line is still the request line",
       {"\r\n", "\r\n"},
       RequestFraming::Complete,
       "\r\n\r\n"},
      {"no empty line yet",
       {"GET / X\r\nHost: a\r\n"},
       RequestFraming::Incomplete,
       "GET / X\r\nHost: a\r\n"},
      {"a lone carriage return ends no line",
       {"GET / X\r\n\r"},
       RequestFraming::Incomplete,
       "GET / X\r\n\r"},
      {"ends exactly at the limit", {padded_get}, RequestFraming::Complete, padded_get},
      {"one byte past the limit",
       {padded_get.substr(0, 40) + "b" + padded_get.substr(40)},
       RequestFraming::TooLarge,
       ""},
      {"a long URL",
       {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n"},
       RequestFraming::TooLarge,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestReader reader;
    RequestFraming framing = RequestFraming::Incomplete;
    // add returns the framing after each piece, so the value from the last piece must agree with
    // framing().
    for (const auto& piece : c.pieces) framing = reader.add(piece);
    EXPECT_EQ(framing, c.want);
    EXPECT_EQ(reader.framing(), c.want);
    if (c.want != RequestFraming::TooLarge) {
      EXPECT_EQ(reader.request(), c.request);
    }
    // The same bytes one at a time come to the same end.
    std::string all;
    for (const auto& piece : c.pieces) all += piece;
    RequestReader drip;
    // Feeding one byte at a time must reach the same framing and request, so the end of the block
    // is never missed across piece boundaries.
    for (const char ch : all) drip.add(std::string_view(&ch, 1));
    EXPECT_EQ(drip.framing(), c.want);
    if (c.want != RequestFraming::TooLarge) {
      EXPECT_EQ(drip.request(), c.request);
    }
  }
}

// A header block over the limit is answered with 431 before the host, origin or router step. A
// Host line beyond the limit is therefore never parsed.
TEST_F(AnswerTest, HeaderBlockOverTheLimitIsRefused) {
  auto state = make_state(/*paired=*/true);
  // A rebinding page pads its request so that its own Host line falls past the limit.
  std::string rebound = "GET /api/local/status? HTTP/1.1\r\nX-Pad: ";
  rebound += std::string(kMaxRequestBytes, 'a');
  rebound += "\r\nHost: rebind.attacker.example\r\n\r\n";
  const std::string posted =
      "POST /api/local/unbind?" + std::string(9000, 'x') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (const std::string& request : {rebound, posted}) {
    const std::string raw = answer_request(*state, request, 17654);
    EXPECT_EQ(status_line(raw), "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_EQ(body_of(raw), R"({"error":"request_too_large"})");
  }
  EXPECT_TRUE(std::filesystem::exists(credential_file()));
  // Neither oversized request changed the pairing or removed the credential file.
  EXPECT_TRUE(state->with([](WebState& s) { return s.link->snapshot().paired; }));
}

class RoutesTest : public testing::WebStateTest {
 protected:
  // post calls the router directly, bypassing the framing limit and the host and origin rules.
  LocalResponse post(const SharedWebState& state, const char* path) {
    return route_local_request(*state, "POST", path);
  }
};

TEST_F(RoutesTest, BeginPairingShowsTheCodeUntilUnbind) {
  auto state = make_state();
  // Beginning pairing answers with the full status view, carrying a fresh six-digit code.
  const LocalResponse begun = post(state, "/api/local/pairing/begin");
  EXPECT_EQ(begun.status, 200);
  EXPECT_EQ(begun.content_type, "application/json");
  const auto view = nlohmann::json::parse(begun.body);
  ASSERT_TRUE(view["pending_code"].is_string()) << begun.body;
  const std::string code = view["pending_code"];
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{6}")));
  // The body starts with "link_id", the first key in sorted order, the same as kFreshStatus.
  EXPECT_EQ(begun.body.substr(0, 11), R"({"link_id":)");

  const LocalResponse page = route_local_request(*state, "GET", "/");
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<strong>" + code + "</strong>"), std::string::npos);
  EXPECT_EQ(route_local_request(*state, "GET", "/api/local/status").body, begun.body);

  const LocalResponse unbound = post(state, "/api/local/unbind");
  EXPECT_EQ(unbound.status, 200);
  EXPECT_EQ(unbound.body, R"({"ok":true})");
  // Unbinding clears the pending code as well as the link, returning the status to the fresh one.
  EXPECT_EQ(route_local_request(*state, "GET", "/api/local/status").body, kFreshStatus);
}

TEST_F(RoutesTest, UnbindForgetsTheCredential) {
  auto state = make_state(/*paired=*/true);
  EXPECT_NE(route_local_request(*state, "GET", "/").body.find("<p>Pairing: paired</p>"),
            std::string::npos);
  EXPECT_EQ(post(state, "/api/local/unbind").body, R"({"ok":true})");
  // Unbind removes the credential file from disk, not only the in-memory link.
  EXPECT_FALSE(std::filesystem::exists(credential_file()));
  EXPECT_EQ(route_local_request(*state, "GET", "/api/local/status").body, kFreshStatus);
}

TEST_F(RoutesTest, FailedActionsAnswerWithTheErrorObject) {
  auto state = make_state(/*paired=*/true);
  // A directory in place of the credential file makes the remove fail. Unbind answers 500 with the
  // store's error text in an error object, and the device stays paired.
  std::filesystem::remove(credential_file());
  std::filesystem::create_directory(credential_file());
  const LocalResponse unbind = post(state, "/api/local/unbind");
  EXPECT_EQ(unbind.status, 500);
  EXPECT_TRUE(unbind.body.starts_with(R"({"error":"store error: remove )")) << unbind.body;
  EXPECT_TRUE(unbind.body.ends_with(R"(","ok":false})")) << unbind.body;
  EXPECT_NE(route_local_request(*state, "GET", "/api/local/status").body.find(R"("paired":true)"),
            std::string::npos);

  // Marking the state offline makes pairing answer 409 with the error name "Offline".
  state->with([](WebState& s) { s.online = false; });
  const LocalResponse begun = post(state, "/api/local/pairing/begin");
  EXPECT_EQ(begun.status, 409);
  EXPECT_EQ(begun.body, R"({"error":"Offline","ok":false})");
}

TEST_F(RoutesTest, EndSessionAlwaysSucceeds) {
  auto state = make_state();
  state->with([](WebState& s) { s.session_active = true; });
  // Ending the session twice still answers 200 both times; a session that is already inactive is
  // not an error.
  for (int i = 0; i < 2; ++i) {
    const LocalResponse ended = post(state, "/api/local/session/end");
    EXPECT_EQ(ended.status, 200);
    EXPECT_EQ(ended.body, R"({"ok":true})");
  }
  EXPECT_FALSE(state->with([](WebState& s) { return s.session_active; }));
}

// error_object always puts "error" before "ok":false. It escapes the message as JSON, and each
// invalid UTF-8 byte becomes U+FFFD.
TEST(ErrorObjectTest, EscapedAndInKeyOrder) {
  EXPECT_EQ(error_object("a \"b\"\n\xC3\xA9"),
            "{\"error\":\"a \\\"b\\\"\\n\xC3\xA9\",\"ok\":false}");
  EXPECT_EQ(error_object("bad \xFF"), "{\"error\":\"bad \xEF\xBF\xBD\",\"ok\":false}");
}

}  // namespace
}  // namespace kestrow
