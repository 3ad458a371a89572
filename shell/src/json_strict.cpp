/*
 * Parses JSON by feeding nlohmann's SAX parser into StrictBuilder, which builds the document
 * itself and tracks, for each open object, the member names seen and the key path to it. Any
 * callback that returns false stops the parse, so a repeated name, nesting that is too deep,
 * binary data or a syntax error all give nothing. The caller's policy is asked once for each
 * object, as it opens.
 */
#include "json_strict.h"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kestrow {
namespace {

using json = nlohmann::json;

// Builds the document itself so that it can see every member name as it arrives.
class StrictBuilder {
 public:
  explicit StrictBuilder(const DuplicatePolicy& policy) : policy_(policy) {}

  bool null() { return place(json(nullptr)); }
  bool boolean(bool v) { return place(json(v)); }
  bool number_integer(json::number_integer_t v) { return place(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return place(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return place(json(v)); }
  bool string(json::string_t& v) { return place(json(std::move(v))); }
  bool binary(json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& k) {
    Frame& top = stack_.back();
    if (!top.keys.insert(k).second && !top.allow_duplicates) return false;
    pending_key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  json take() { return std::move(root_); }

 private:
  // value points into root_; it stays valid because a parent container only grows after its open
  // child has closed.
  struct Frame {
    json* value;
    std::unordered_set<std::string> keys;
    bool allow_duplicates;
  };

  json* slot() {
    if (stack_.empty()) return &root_;
    json& container = *stack_.back().value;
    if (container.is_array()) {
      container.push_back(nullptr);
      return &container.back();
    }
    // With duplicates allowed, operator[] reuses the existing member, so the later value replaces
    // the earlier one.
    return &container[pending_key_];
  }

  bool place(json v) {
    *slot() = std::move(v);
    return true;
  }

  bool open(json empty) {
    if (stack_.size() >= kMaxJsonDepth) return false;
    const bool is_object = empty.is_object();
    // The root adds no path entry; for {"a":[{}]}, the inner object's path is ["a","[]"].
    if (!stack_.empty()) path_.push_back(stack_.back().value->is_array() ? "[]" : pending_key_);
    json* target = slot();
    *target = std::move(empty);
    const bool allow = is_object && policy_ && policy_(path_);
    stack_.push_back(Frame{target, {}, allow});
    return true;
  }

  bool close() {
    stack_.pop_back();
    // When the root closes, path_ is already empty, because nothing was pushed for it.
    if (!path_.empty()) path_.pop_back();
    return true;
  }

  const DuplicatePolicy& policy_;
  json root_;
  std::vector<Frame> stack_;
  std::vector<std::string> path_;
  std::string pending_key_;
};

}  // namespace

std::optional<nlohmann::json> parse_json_strict(std::string_view text,
                                                const DuplicatePolicy& allow_duplicates) {
  // A byte-order mark is not JSON; the parser library would skip it silently.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // JSON text never holds a raw NUL; the parser library takes one as the end of input and
  // would accept whatever came before it.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  StrictBuilder builder(allow_duplicates);
  // strict=true makes anything but white space after the document an error.
  const bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                                  /*strict=*/true);
  if (!ok) return std::nullopt;
  return builder.take();
}

}  // namespace kestrow
