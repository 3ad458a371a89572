/*
 * Byte-level UTF-8 helpers built on two scanners: sequence_at checks one encoded character, using
 * a second-byte range that depends on the lead byte, and unicode_space_at matches White_Space
 * characters by their exact bytes. Validation and lossy decoding step through a string by
 * sequence_at's lengths, and trimming steps in from both ends by unicode_space_at's.
 */
#include "utf8.h"

namespace kestrow {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid; in that case
// `bad` is the length of the maximal invalid subpart (at least 1) to replace with U+FFFD.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // Lead bytes 0x80..0xC1 and 0xF5..0xFF fall to the final branch; 0xC0 and 0xC1 could only start
  // overlong two-byte forms.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // A truncated sequence fails with `bad` counting the lead byte and the continuations already
    // accepted: for E2 82 at the end, `bad` is 2, so both bytes become one U+FFFD.
    if (i + k >= s.size()) return 0;
    const unsigned char t = b(i + k);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (t < min || t > max) return 0;
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t bad = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = sequence_at(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // A reservation only; each replacement is three bytes, so the output can grow past the input's
  // size.
  out.reserve(bytes.size());
  std::size_t bad = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = sequence_at(bytes, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (const char ch : text) {
    // Counts every byte that is not a continuation byte (10xxxxxx), so the C3 A9 of "é" counts
    // once.
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::size_t unicode_space_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) {
    // Bytes past the end read as 0, which matches no continuation test, so a space cut short at
    // the end is not matched.
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
  };
  const unsigned char c = b(0);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;    // U+1680
  if (c == 0xE2 && b(1) == 0x80) {
    const unsigned char t = b(2);
    // U+2000..U+200A, U+2028, U+2029, U+202F
    if ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) return 3;
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::string_view trim_unicode_space(std::string_view s) {
  while (!s.empty()) {
    const std::size_t n = unicode_space_at(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  for (bool trimmed = true; trimmed && !s.empty();) {
    trimmed = false;
    for (std::size_t k = 1; k <= 3 && k <= s.size(); ++k) {
      // The match must end exactly at the end, which rejects a shorter space followed by other
      // bytes: for " x", k = 2 finds a 1-byte space, not a 2-byte one, so nothing is trimmed.
      if (unicode_space_at(s, s.size() - k) == k) {
        s.remove_suffix(k);
        trimmed = true;
        break;
      }
    }
  }
  return s;
}

}  // namespace kestrow
