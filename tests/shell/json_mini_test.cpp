/*
 * Pins down how the small JSON reader finds and unescapes values, how the writer escapes them, and
 * that the two agree. Most tests walk a table of cases and print the case's name or input on
 * failure. The reader works on text and does not validate it, so the tables also fix its answers
 * for broken JSON. An absent key and an empty value both read as an empty string.
 */
#include "shell/json_mini.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/json_escape.hpp"

namespace zarnovel {
namespace {

// Rows are filled by position, so the order of the fields matters.
struct ValueCase {
  const char* name;
  std::string json;
  std::string key;
  // Strings come without quotes and with escapes resolved, numbers and literals as their text,
  // objects and arrays as empty.
  std::string string;  // JsonMini::String
  // The value as written, with quotes and escapes kept, except that invalid UTF-8 turns into
  // U+FFFD here too.
  std::string raw;     // JsonMini::Raw
};

TEST(JsonMini, StringAndRawByKey) {
  // Only the kind of bracket that opened the value is counted. In [{"x":"]"},{]}] the first ] is
  // inside a string and is skipped, and the next one closes the array, although a brace is still
  // open. In "ab\" the escaped quote does not end the string, so the last character is dropped as
  // for any unterminated one. That leaves ab\, and the lone backslash adds nothing.
  const std::vector<ValueCase> cases = {
      {"escaped letter", R"({"a":"x\u00e7y"})", "a", "xçy", R"("x\u00e7y")"},
      {"number keeps the blank after it", R"({"n":12 })", "n", "12 ", "12 "},
      {"number at the end of the text", R"({"n":42)", "n", "42", "42"},
      {"literals as text", R"({"b":true,"c":null})", "b", "true", "true"},
      {"object", R"({"o":{"k":"v"},"z":1})", "o", "", R"({"k":"v"})"},
      {"array with nested arrays and a bracket in a string", R"({"a":[1,[2,3],"]"],"z":1})", "a",
       "", R"([1,[2,3],"]"])"},
      {"braces inside strings are not counted", R"({"a":{"s":"}","t":{"u":2}},"b":3})", "a", "",
       R"({"s":"}","t":{"u":2}})"},
      {"brackets of the other kind are not counted", R"({"a":[{"x":"]"},{]}],"z":1})", "a", "",
       R"([{"x":"]"},{])"},
      {"unterminated object runs to the end", R"({"a":{"b":1)", "a", "", R"({"b":1)"},
      {"unterminated string: the last character is dropped as if it were the quote", R"({"s":"abc)",
       "s", "ab", R"("abc)"},
      {"escaped quote without a closing quote", R"({"s":"ab\")", "s", "ab", R"("ab\")"},
      {"first match wins at any depth", R"({"o":{"k":"inner"},"k":"top"})", "k", "inner",
       R"("inner")"},
      {"a string value equal to the key is passed over", R"({"a":"k","k":"v"})", "k", "v",
       R"("v")"},
      {"blanks then no colon: search goes on", R"({"a":"k"  ,"k" : "v"})", "k", "v", R"("v")"},
      {"a key-like string followed by a colon matches", R"({"l":["k" : "in"],"k":"top"})", "k",
       "in", R"("in")"},
      {"escaped quotes do not form the key", R"({"d":"\"k\": no","k":"yes"})", "k", "yes",
       R"("yes")"},
      {"Unicode blanks around the colon", "{\"a\"\u00A0:\u3000\"v\"}", "a", "v", "\"v\""},
      {"nothing after the colon", R"({"a":)", "a", "", ""},
      {"only blanks after the colon", "{\"a\":  \t", "a", "", ""},
      {"absent key", R"({"a":1})", "b", "", ""},
      {"key must match exactly", R"({"Ab":1})", "ab", "", ""},
      {"empty text", "", "a", "", ""},
      {"empty key", R"({"":1})", "", "", ""},
      {"Turkish key and value", R"({"ş":"ğüİ","ı":2})", "ı", "2", "2"},
      {"emoji key", R"({"😀":"ok"})", "😀", "ok", R"("ok")"},
      {"invalid UTF-8 reads as replacement", "{\"a\":\"x\xFF\"}", "a", "x\uFFFD", "\"x\uFFFD\""},
      {"a cut-off emoji at the end leaves half a pair", "{\"s\":\"ab😀", "s", "ab\uFFFD", "\"ab😀"},
  };
  for (const ValueCase& c : cases) {
    EXPECT_EQ(JsonMini::String(c.json, c.key), c.string) << c.name;
    EXPECT_EQ(JsonMini::Raw(c.json, c.key), c.raw) << c.name;
  }
}

TEST(JsonMini, Unescaping) {
  struct Case {
    const char* name;
    std::string literal;  // the value as written in the JSON text
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"simple escapes", R"("a\\b\/c\"d")", "a\\b/c\"d"},
      {"control escapes", R"("\n\t\r\b\f")", "\n\t\r\b\f"},
      {"any other character stands for itself", R"("\q\ş")", "qş"},
      {"upper-case hex", R"("\u00C7")", "Ç"},
      {"blanks inside the four", R"("\u 41 z")", "Az"},
      {"only blanks is not a number", R"("\u    z")", "    z"},
      {"not hex: backslash and u are dropped", R"("\uZZZZ")", "ZZZZ"},
      {"sign is not hex", R"("\u+041")", "+041"},
      {"fewer than four left", R"("\u12")", "12"},
      {"fewer than four units left before an emoji", R"("\u1😀")", "1😀"},
      {"surrogate pair", R"("\uD83D\uDE00!")", "😀!"},
      {"lone high surrogate", R"("\uD83Dx")", "\uFFFDx"},
      {"lone low surrogate", R"("\uDE00")", "\uFFFD"},
      {"reversed pair", R"("\uDE00\uD83D")", "\uFFFD\uFFFD"},
      {"high surrogate before a literal emoji", R"("\uD83D😀")", "\uFFFD😀"},
      {"escaped NUL", R"("a\u0000b")", std::string("a\0b", 3)},
      {"no escapes", R"("düz metin")", "düz metin"},
  };
  for (const Case& c : cases) {
    // The literal brings its own quotes, so it is placed in the object unchanged.
    EXPECT_EQ(JsonMini::String("{\"s\":" + c.literal + "}", "s"), c.expected) << c.name;
  }
}

TEST(JsonMini, NestedString) {
  struct Case {
    const char* name;
    std::string json;
    std::string outer;
    std::string inner;
    std::string expected;
  };
  // The inner key is searched only when the outer value is an object, and only within it. An outer
  // string is returned whole, whatever the inner key is, so an error given as plain text still
  // gets through. Other outer values give an empty string, even an array that holds the inner key.
  const std::vector<Case> cases = {
      {"inner value", R"({"err":{"code":"E1","msg":"m\u00fc"}})", "err", "msg", "mü"},
      {"inner number", R"({"err":{"code":7}})", "err", "code", "7"},
      {"inner absent", R"({"err":{"code":7}})", "err", "msg", ""},
      {"inner key outside the object is not seen", R"({"err":{"a":1},"msg":"x"})", "err", "msg",
       ""},
      {"outer plain string is returned unescaped", R"({"err":"pl\"ain"})", "err", "any", "pl\"ain"},
      {"outer number", R"({"err":5})", "err", "code", ""},
      {"outer array", R"({"err":[{"code":1}]})", "err", "code", ""},
      {"outer absent", R"({"x":{"code":1}})", "err", "code", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonMini::NestedString(c.json, c.outer, c.inner), c.expected) << c.name;
  }
}

TEST(JsonEscape, SharedRule) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain", "plain"},
      {"a\"b", "a\\\"b"},
      {"c:\\x", "c:\\\\x"},
      {"\t\n\r", "\\t\\n\\r"},
      {"\x01", "\\u0001"},
      {"\x1f", "\\u001f"},
      {"\b\f", "\\u0008\\u000c"},
      {std::string("a\0b", 3), "a\\u0000b"},
      {"/ \x7f", "/ \x7f"},
      {"çğİ · … 😀", "çğİ · … 😀"},
      {"\xFF", "\xFF"},  // bytes are copied, not judged
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonEscape(c.input), c.expected) << c.input;
    // JsonQuote must be the same escaping with quotes around it.
    EXPECT_EQ(JsonQuote(c.input), "\"" + c.expected + "\"") << c.input;
  }
}

TEST(JsonEscape, ReaderGetsBackWhatTheWriterEscaped) {
  // Invalid UTF-8 has no place in this list: the writer copies such bytes but the reader turns
  // them into U+FFFD, so they would not come back equal.
  for (const std::string& s :
       std::vector<std::string>{"", "a\"b\\c", "tab\there\nnew\rline",
                                std::string("\x01\x02\x1f\0", 4), "çğİ😀 \u3000", "ends with \\"}) {
    // The second field shows that the value stops at its own closing quote. Were the final
    // backslash of the last case not doubled, that quote would read as escaped and the value would
    // run on into "z".
    EXPECT_EQ(JsonMini::String("{\"k\":" + JsonQuote(s) + ",\"z\":1}", "k"), s) << s;
  }
}

}  // namespace
}  // namespace zarnovel
