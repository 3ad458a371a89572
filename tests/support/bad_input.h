// Hostile bytes for the readers of Kestrow's own files: each must read as "no value" without
// crashing, hanging or running out of stack.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrow::testing {

struct BadInput {
  std::string name;
  std::string bytes;
};

// `valid` is a document the reader accepts once its one "@" marker is removed; the marker shows
// where bytes are injected inside a string value, so that only the injected bytes are at fault.
inline std::vector<BadInput> bad_inputs(std::string_view valid) {
  const std::size_t at = valid.find('@');
  const auto inject = [&](std::string_view bytes) {
    std::string out(valid.substr(0, at));
    out += bytes;
    out += valid.substr(at + 1);
    return out;
  };
  const std::string clean = inject("");
  const std::size_t depth = 100000;
  std::string deep_objects;
  for (std::size_t i = 0; i < depth; ++i) deep_objects += "{\"a\":";
  deep_objects += "1" + std::string(depth, '}');
  return {
      {"empty", ""},
      {"truncated", clean.substr(0, clean.size() / 2)},
      {"missing closing brace", clean.substr(0, clean.size() - 1)},
      {"20 MB string in an array", "[\"" + std::string(20u << 20, 'x') + "\"]"},
      {"deep arrays", std::string(depth, '[') + std::string(depth, ']')},
      {"deep objects", deep_objects},
      {"deep unclosed", std::string(depth, '[')},
      {"invalid UTF-8", inject("\xC3\x28")},
      {"overlong UTF-8", inject("\xC0\xAF")},
      {"UTF-16 surrogate in UTF-8", inject("\xED\xA0\x80")},
      {"NUL inside a string", inject(std::string_view("\0", 1))},
      {"NUL after the document", clean + std::string(1, '\0')},
      {"text after a NUL", clean + std::string(1, '\0') + "x"},
      {"NUL bytes only", std::string(64, '\0')},
  };
}

}  // namespace kestrow::testing
