#pragma once
// A lenient reader that pulls single values out of short, flat JSON texts
// (server answers, call arguments, native callbacks) by key, without building a
// document. It finds the first quoted key that is followed by a colon anywhere
// in the text, at any depth and even inside a string value, and returns the
// value after it. It never throws: missing keys, unterminated strings or
// brackets and bad escapes give "" or a best-effort text.
//
// Positions count UTF-16 code units and white space is Unicode white space, so
// results are the same as for a reader working on UTF-16 text; every result is
// valid UTF-8 (an escaped lone surrogate reads as U+FFFD).
//
// Pure; safe on any thread. For records with many fields use nlohmann-json.

#include <cstddef>
#include <string>
#include <string_view>

namespace zarnovel {

class JsonMini {
 public:
  JsonMini() = delete;

  // The value of `key` as text: a string value unescaped; a number, true, false
  // or null as written (a blank after a number stays: "12 "); "" for an object,
  // an array, or when the key is absent.
  static std::string String(std::string_view json, std::string_view key);

  // The value of `innerKey` inside the object under `outerKey`. A plain string
  // under `outerKey` is returned unescaped; anything else gives "".
  static std::string NestedString(std::string_view json, std::string_view outerKey,
                                  std::string_view innerKey);

  // The raw text of the value of `key` as it stands in `json` (quotes and
  // brackets included); "" when absent.
  static std::string Raw(std::string_view json, std::string_view key);

 private:
  static std::u16string_view RawOf(std::u16string_view json, std::u16string_view key);
  static std::string StringOf(std::u16string_view json, std::u16string_view key);
  // End (exclusive) of the value that begins at `start`.
  static std::size_t ValueEnd(std::u16string_view json, std::size_t start);
  // A JSON string literal, quotes included, to text.
  static std::string Unescape(std::u16string_view quoted);
};

}  // namespace zarnovel
