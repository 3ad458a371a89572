// A temporary home with a runtime state as assembly builds it (no background threads).
#pragma once

#include <filesystem>
#include <memory>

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

}  // namespace kestrow::testing
