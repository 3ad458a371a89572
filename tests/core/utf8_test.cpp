/*
 * Checks is_valid_utf8 and utf8_lossy on the same inputs: valid input, NUL included, passes
 * through lossy decoding unchanged, while invalid bytes become the replacement sequence R.
 */
#include <gtest/gtest.h>

#include "utf8.h"

namespace kestrow {
namespace {

TEST(Utf8Test, ValidityAndLossyDecoding) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  // The expected values show one R for a truncated sequence, but one R per byte for the overlong,
  // surrogate and out-of-range sequences.
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"ascii", "GET /", true, "GET /"},
      {"two, three and four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x94\x8C", true,
       "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x94\x8C"},
      {"lone continuation", "a\x80z", false, "a" + R + "z"},
      {"truncated sequence is one replacement", "a\xE4\xB8", false, "a" + R},
      {"overlong", "\xC0\xAF", false, R + R},
      {"surrogate", "\xED\xA0\x80", false, R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, R + R + R + R},
      {"bad byte then valid", "\xFF\xC3\xA9", false, R + "\xC3\xA9"},
      {"NUL is valid", std::string("a\0b", 3), true, std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
  }
}

}  // namespace
}  // namespace kestrow
