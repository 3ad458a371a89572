// A temporary home with a runtime state as assembly builds it (no background threads), and a
// plain client for the loopback server.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "credential_store.h"
#include "runtime/link.h"
#include "runtime/web_state.h"
#include "temp_home.h"

namespace kestrow::testing {

class WebStateTest : public TempHome {
 protected:
  std::filesystem::path credential_file() const { return home() / "credential.json"; }

  SharedWebState make_state(bool paired = false) {
    auto link = std::make_unique<SkeletonLink>("box", LinkUnpaired{},
                                               open_credential_store(credential_file()));
    if (paired) {
      EXPECT_TRUE(link->bind("link-7", "secret-token").ok());
    }
    return std::make_shared<Locked<WebState>>(WebState{
        UpdateStatus{"0.2.0", "linux-x86_64"}, "0.2.0",
        nlohmann::json{{"systems", nlohmann::json::array()}}, std::move(link), false, true});
  }
};

// A plain client socket; every call is bounded by a receive and send time limit.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool connected() const { return connected_; }

  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // False once the server has closed the connection.
  bool try_send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  void end_sending() { ::shutdown(fd_, SHUT_WR); }

  // Everything until the server closes; "<error>" when the read failed instead.
  std::string read_all() {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0) return out + "<error>";
      if (n == 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Closes with a reset instead of an orderly hang-up.
  void reset() {
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool connected_ = false;
};

inline std::string round_trip(std::uint16_t port, const std::string& request) {
  Client client(port);
  if (!client.connected()) return "<no connection>";
  client.send(request);
  return client.read_all();
}

}  // namespace kestrow::testing
