// The runtime state as assembly builds it, for tests and fuzzers (no background threads):
// version 0.2.0, no update checked, the mirror of a fresh start, no session, online.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "credential_store.h"
#include "locked.h"
#include "runtime/link.h"
#include "runtime/web_state.h"

namespace kestrow::testing {

// An unpaired link that keeps its credential in `credential_file`.
inline std::unique_ptr<SkeletonLink> make_test_link(const std::filesystem::path& credential_file,
                                                    std::string device = "box") {
  return std::make_unique<SkeletonLink>(std::move(device), LinkUnpaired{},
                                        open_credential_store(credential_file));
}

inline WebState make_web_state(std::unique_ptr<LinkClient> link) {
  return WebState{UpdateStatus{"0.2.0", "linux-x86_64"},
                  "0.2.0",
                  nlohmann::json{{"systems", nlohmann::json::array()}},
                  std::move(link),
                  false,
                  true};
}

inline SharedWebState make_shared_web_state(std::unique_ptr<LinkClient> link) {
  return std::make_shared<Locked<WebState>>(make_web_state(std::move(link)));
}

}  // namespace kestrow::testing
