/*
 * Converts between bytes and hex text, two digits per byte, high nibble first.
 */
#include "hex.h"

namespace kestrow {

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    // Unsigned, so that a byte such as 0xA7 splits into indexes 10 and 7, giving "a7", not a
    // negative index.
    const auto b = static_cast<unsigned char>(ch);
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto hi = hex_digit(text[i]);
    const auto lo = hex_digit(text[i + 1]);
    if (!hi || !lo) return std::nullopt;
    // For "4F", hi is 4 and lo is 15, giving the byte 0x4F.
    out += static_cast<char>((*hi << 4) | *lo);
  }
  return out;
}

}  // namespace kestrow
