#include "platform/base64.hpp"

#include <array>

namespace zarnovel {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kDecode = MakeDecodeTable();

std::optional<std::vector<std::uint8_t>> Fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return std::nullopt;
}

std::string Describe(unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "0x";
  text += kHex[c >> 4];
  text += kHex[c & 0x0f];
  if (c >= 0x21 && c < 0x7f) {
    text += " '";
    text += static_cast<char>(c);
    text += '\'';
  }
  return text;
}

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(group >> 18) & 0x3f];
    out += kAlphabet[(group >> 12) & 0x3f];
    out += kAlphabet[(group >> 6) & 0x3f];
    out += kAlphabet[group & 0x3f];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[(group >> 18) & 0x3f];
    out += kAlphabet[(group >> 12) & 0x3f];
    out += rest == 2 ? kAlphabet[(group >> 6) & 0x3f] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  return Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> Base64DecodeSkippingSpace(std::string_view text,
                                                                   std::string* error) {
  std::string packed;
  packed.reserve(text.size());
  for (const char c : text)
    if (std::string_view(" \t\r\n\f\v").find(c) == std::string_view::npos) packed += c;
  return Base64Decode(packed, error);
}

std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text, std::string* error) {
  if (text.size() % 4 != 0) {
    return Fail(error, "length " + std::to_string(text.size()) + " is not a multiple of 4");
  }
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data = text.size() - padding;

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  for (std::size_t i = 0; i < data; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::uint8_t value = kDecode[c];
    if (value == kInvalid) {
      const std::string offset = " at offset " + std::to_string(i);
      if (c == '=') return Fail(error, "padding before the end" + offset);
      return Fail(error, "invalid character " + Describe(c) + offset);
    }
    group = (group << 6) | value;
    if (i % 4 == 3) {
      out.push_back(static_cast<std::uint8_t>(group >> 16));
      out.push_back(static_cast<std::uint8_t>(group >> 8));
      out.push_back(static_cast<std::uint8_t>(group));
      group = 0;
    }
  }
  if (padding == 2) {
    // "xx==": 12 bits read, one byte, the low 4 bits left over.
    if ((group & 0x0f) != 0) return Fail(error, "non-zero bits before the padding");
    out.push_back(static_cast<std::uint8_t>(group >> 4));
  } else if (padding == 1) {
    // "xxx=": 18 bits read, two bytes, the low 2 bits left over.
    if ((group & 0x03) != 0) return Fail(error, "non-zero bits before the padding");
    out.push_back(static_cast<std::uint8_t>(group >> 10));
    out.push_back(static_cast<std::uint8_t>(group >> 2));
  }
  return out;
}

}  // namespace zarnovel
