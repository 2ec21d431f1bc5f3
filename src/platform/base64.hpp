#pragma once
// Standard Base64 (RFC 4648 alphabet with '+' and '/', '=' padding).
//
// Decoding is strict: the text must be a whole number of 4-character groups,
// padding may only close the last group, the bits that padding leaves over
// must be zero, and no other character (white space included) is allowed.
// Callers that accept surrounding white space trim before decoding; keys and
// signatures are compared as bytes, so one byte string has exactly one text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarnovel {

std::string Base64Encode(std::span<const std::uint8_t> bytes);
std::string Base64Encode(std::string_view bytes);

// The decoded bytes, or nothing with `error` (when given) saying why, in English.
std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text,
                                                      std::string* error = nullptr);
// The same after dropping ASCII white space anywhere in the text, as `base64`
// and `openssl base64` write it broken into lines; every other rule holds.
std::optional<std::vector<std::uint8_t>> Base64DecodeSkippingSpace(std::string_view text,
                                                                   std::string* error = nullptr);

}  // namespace zarnovel
