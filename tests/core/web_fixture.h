// A temporary home with a runtime state as assembly builds it (no background threads), and the
// loopback client for the server.
#pragma once

#include <filesystem>

#include "loopback_client.h"
#include "temp_home.h"
#include "web_state_fixture.h"

namespace kestrow::testing {

class WebStateTest : public TempHome {
 protected:
  std::filesystem::path credential_file() const { return home() / "credential.json"; }

  SharedWebState make_state(bool paired = false) {
    auto link = make_test_link(credential_file());
    if (paired) {
      EXPECT_TRUE(link->bind("link-7", "secret-token").ok());
    }
    return make_shared_web_state(std::move(link));
  }
};

}  // namespace kestrow::testing
