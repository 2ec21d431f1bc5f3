// Feeds arbitrary bytes to the lenient JSON reader and the text helpers it rests
// on. Nothing may crash, read out of bounds or return ill-formed UTF-8, and the
// properties below must hold for every input.
//
// Input layout: the first byte is the key's length (modulo 16), then the key,
// then the JSON text. Seeds: fuzz/corpus/json_mini.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/json_escape.hpp"
#include "shell/json_mini.hpp"
#include "shell/text.hpp"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool IsValid(const std::string& s) {
  return zarnovel::text::ValidUtf8(s) == s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zarnovel::JsonMini;
  namespace text = zarnovel::text;
  if (size == 0) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t keyLength = std::min<std::size_t>(data[0] % 16, size - 1);
  const std::string_view key = all.substr(1, keyLength);
  const std::string_view json = all.substr(1 + keyLength);

  const std::string raw = JsonMini::Raw(json, key);
  const std::string str = JsonMini::String(json, key);
  const std::string nested = JsonMini::NestedString(json, key, key);
  Require(IsValid(raw) && IsValid(str) && IsValid(nested));
  // A raw value is a piece of the (repaired) text, cut at code-point boundaries.
  Require(text::ValidUtf8(json).find(raw) != std::string::npos);
  if (!raw.empty() && raw[0] != '"' && raw[0] != '{' && raw[0] != '[') Require(str == raw);
  if (!raw.empty() && (raw[0] == '{' || raw[0] == '[')) Require(str.empty());

  // Whatever the writer escapes, the reader gets back.
  const std::string value = text::ValidUtf8(json);
  Require(JsonMini::String("{\"k\":" + zarnovel::JsonQuote(value) + "}", "k") == value);

  // Cuts stay within the limit and are prefixes of the repaired text.
  const std::size_t limit = keyLength * 3;
  const std::string cut = text::CutUtf16(json, limit);
  Require(text::Utf16Length(cut) <= limit);
  Require(value.compare(0, cut.size(), cut) == 0);
  const std::u16string json16 = text::ToUtf16(json);
  Require(text::ToLowerInvariant(std::u16string_view(json16)).size() == json16.size());
  Require(text::ToUtf32(text::ToLowerInvariant(json)).size() == text::ToUtf32(json).size());
  Require(IsValid(text::Trim(json)));
  return 0;
}
