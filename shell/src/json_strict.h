// Strict JSON reading for Kestrow's own files: one document, nothing but white space around
// it, and a member name given twice in one object refused (the parser library would keep the
// last one silently).
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrow {

// Nesting deeper than this is refused rather than risking the stack or memory on hostile files.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Decides, for an object at a given key path, whether duplicate member names are tolerated
// (the later value then replaces the earlier one). By default none are.
using DuplicatePolicy = std::function<bool(const std::vector<std::string>& object_path)>;

std::optional<nlohmann::json> parse_json_strict(std::string_view text,
                                                const DuplicatePolicy& allow_duplicates = {});

}  // namespace kestrow
