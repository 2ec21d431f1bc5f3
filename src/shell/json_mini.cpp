/*
 * Pulls values out of JSON by searching the decoded text for the quoted key instead of parsing the
 * document. The public calls decode UTF-8 to UTF-16, RawOf locates the key and the start of its
 * value, ValueEnd finds where that value stops, and Unescape turns a string literal into text. The
 * inner steps hand around views into the decoded text, so that buffer has to outlive them.
 */
#include "shell/json_mini.hpp"

#include "shell/text.hpp"

namespace zarnovel {
namespace {

// Every Unicode white-space character is in the basic plane, so one unit decides.
bool IsWhite(char16_t u) {
  return !(u >= 0xD800 && u <= 0xDFFF) && text::IsWhiteSpace(u);
}

std::size_t SkipWhite(std::u16string_view s, std::size_t i) {
  while (i < s.size() && IsWhite(s[i])) ++i;
  return i;
}

// The blanks a hexadecimal number may carry around it: tab to carriage return and space.
bool IsNumberBlank(char16_t u) {
  return (u >= 0x09 && u <= 0x0D) || u == 0x20;
}

int HexValue(char16_t u) {
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

// Four characters after "\u" as a hexadecimal number, blanks around it allowed.
bool ParseHex4(std::u16string_view four, char16_t& unit) {
  // Moving b and e inward trims the blanks, so "41" followed by two spaces gives 0x41. At most
  // four digits are passed in, which keeps the value within one char16_t.
  std::size_t b = 0;
  std::size_t e = four.size();
  while (b < e && IsNumberBlank(four[b])) ++b;
  while (e > b && IsNumberBlank(four[e - 1])) --e;
  if (b == e) return false;
  unsigned value = 0;
  for (std::size_t i = b; i < e; ++i) {
    const int d = HexValue(four[i]);
    if (d < 0) return false;
    value = value * 16 + static_cast<unsigned>(d);
  }
  unit = static_cast<char16_t>(value);
  return true;
}

}  // namespace

std::string JsonMini::String(std::string_view json, std::string_view key) {
  if (json.empty() || key.empty()) return {};
  return StringOf(text::ToUtf16(json), text::ToUtf16(key));
}

std::string JsonMini::NestedString(std::string_view json, std::string_view outerKey,
                                   std::string_view innerKey) {
  if (json.empty() || outerKey.empty()) return {};
  // RawOf returns a view into this buffer, so it needs a name: a temporary would be gone before
  // raw is read.
  const std::u16string json16 = text::ToUtf16(json);
  const std::u16string_view raw = RawOf(json16, text::ToUtf16(outerKey));
  if (raw.empty()) return {};
  if (raw.front() == u'{')
    return innerKey.empty() ? std::string() : StringOf(raw, text::ToUtf16(innerKey));
  if (raw.front() == u'"') return Unescape(raw);
  return {};
}

// Unlike String, this tells an empty string value from an absent key: the first gives two quotes,
// the second nothing.
std::string JsonMini::Raw(std::string_view json, std::string_view key) {
  if (json.empty() || key.empty()) return {};
  const std::u16string json16 = text::ToUtf16(json);
  return text::FromUtf16(RawOf(json16, text::ToUtf16(key)));
}

std::string JsonMini::StringOf(std::u16string_view json, std::u16string_view key) {
  const std::u16string_view raw = RawOf(json, key);
  if (raw.empty()) return {};
  if (raw.front() == u'"') return Unescape(raw);
  if (raw.front() == u'{' || raw.front() == u'[') return {};
  return text::FromUtf16(raw);
}

std::u16string_view JsonMini::RawOf(std::u16string_view json, std::u16string_view key) {
  if (json.empty() || key.empty()) return {};
  // The quotes belong to the needle, so the key id does not match inside "uuid".
  std::u16string needle;
  needle.reserve(key.size() + 2);
  needle.push_back(u'"');
  needle.append(key);
  needle.push_back(u'"');

  std::size_t from = 0;
  while (true) {
    const std::size_t at = json.find(needle, from);
    if (at == std::u16string_view::npos) return {};
    // Only a colon after the closing quote makes the match a key. In {"a":"b","b":1} the search
    // for b first meets the value, sees a comma and goes on to the key, giving 1.
    const std::size_t after = SkipWhite(json, at + needle.size());
    if (after < json.size() && json[after] == u':') {
      const std::size_t start = SkipWhite(json, after + 1);
      if (start >= json.size()) return {};
      return json.substr(start, ValueEnd(json, start) - start);
    }
    from = at + needle.size();
  }
}

std::size_t JsonMini::ValueEnd(std::u16string_view json, std::size_t start) {
  const std::size_t n = json.size();
  if (start >= n) return n;
  const char16_t first = json[start];

  if (first == u'"') {
    for (std::size_t i = start + 1; i < n; ++i) {
      if (json[i] == u'\\') {
        ++i;
      } else if (json[i] == u'"') {
        return i + 1;
      }
    }
    return n;
  }

  if (first == u'{' || first == u'[') {
    const char16_t close = first == u'{' ? u'}' : u']';
    bool inString = false;
    // The opening bracket itself raises depth to 1. For {"a":{}} the inner pair takes it to 2 and
    // back to 1, and the last brace ends the value. Brackets inside strings are not counted.
    int depth = 0;
    for (std::size_t i = start; i < n; ++i) {
      const char16_t c = json[i];
      if (inString) {
        if (c == u'\\') {
          ++i;
        } else if (c == u'"') {
          inString = false;
        }
      } else if (c == u'"') {
        inString = true;
      } else if (c == first) {
        ++depth;
      } else if (c == close) {
        if (depth == 1) return i + 1;
        --depth;
      }
    }
    return n;
  }

  // A number or word has no closing mark of its own, so it runs to the next comma or closing
  // bracket.
  const std::size_t stop = json.find_first_of(u",}]", start);
  return stop == std::u16string_view::npos ? n : stop;
}

std::string JsonMini::Unescape(std::u16string_view quoted) {
  if (quoted.size() < 2) return {};
  const std::u16string_view body = quoted.substr(1, quoted.size() - 2);
  if (body.find(u'\\') == std::u16string_view::npos) return text::FromUtf16(body);

  std::u16string out;
  out.reserve(body.size());
  const std::size_t n = body.size();
  for (std::size_t i = 0; i < n;) {
    const char16_t c = body[i];
    if (c != u'\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= n) break;  // a backslash as the last character ends the text
    const char16_t e = body[i + 1];
    switch (e) {
      case u'b':
        out.push_back(u'\b');
        break;
      case u'f':
        out.push_back(u'\f');
        break;
      case u'n':
        out.push_back(u'\n');
        break;
      case u'r':
        out.push_back(u'\r');
        break;
      case u't':
        out.push_back(u'\t');
        break;
      case u'u': {
        char16_t unit = 0;
        // The escape takes six units from i: the backslash, the u and four digits.
        if (i + 6 <= n && ParseHex4(body.substr(i + 2, 4), unit)) {
          out.push_back(unit);
          i += 6;
          continue;
        }
        // Not an escape after all: drop "\u" and read on as plain text.
        i += 2;
        continue;
      }
      default:
        // The quote, backslash and slash stand for themselves; an unknown escape keeps its letter.
        out.push_back(e);
    }
    i += 2;
  }
  return text::FromUtf16(out);
}

}  // namespace zarnovel
