// One windowed instance per user, settled before the desktop shell is loaded: the first
// launch listens on a user-only local socket; a later launch hands its arguments and working
// directory over to it and ends, with no display needed and in a few milliseconds.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace kestrow {

// The first instance's listening socket, a descriptor the desktop shell then serves; nothing
// when a running instance took this launch's hand-over. An error when the guard's place, its
// lock or its socket belongs to someone else: a stranger never receives the hand-over.
Result<std::optional<int>> claim_instance(const std::vector<std::string>& arguments,
                                          const std::string& working_dir);

}  // namespace kestrow
