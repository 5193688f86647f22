/*
 * Pins down the exact text that append_json_string and JsonWriter produce. Strings are compared
 * with literals written by hand, then with plainly_quoted, a bytewise model that the eight-byte
 * scan behind append_json_string must agree with. Numbers and nested containers are checked as
 * whole texts.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dravo {
namespace {

std::string quoted(std::string_view v) {
  std::string out;
  append_json_string(out, v);
  return out;
}

TEST(JsonWriter, StringsAreEscapedAndAlwaysValidUtf8) {
  EXPECT_EQ(quoted("plain"), R"("plain")");
  EXPECT_EQ(quoted("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(quoted("\n\r\t\b\f"), R"("\n\r\t\b\f")");
  // The length is given because a leading zero byte would otherwise end the text at once.
  EXPECT_EQ(quoted(std::string_view("\x00\x1f", 2)), R"("\u0000\u001f")");
  EXPECT_EQ(quoted("Москва"), "\"Москва\"");
  // The literal is split because "b" is a hex digit and would be read as part of \xFF.
  EXPECT_EQ(quoted("a\xFF" "b"), "\"a\xEF\xBF\xBD" "b\"");          // lone invalid byte
  EXPECT_EQ(quoted("\xD0"), "\"\xEF\xBF\xBD\"");                    // cut-off sequence
}

// The plain rule, a byte at a time, for texts of valid UTF-8.
std::string plainly_quoted(std::string_view v) {
  std::string out = "\"";
  for (char ch : v) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

TEST(JsonWriter, ABytePutAnywhereInATextIsWrittenByThePlainRule) {
  // Texts of 1 to 20 characters, ASCII or Cyrillic around, with one byte
  // to escape, one that needs none, or one that is not UTF-8 at each place.
  const std::string bytes[] = {std::string(1, '\0'), "\x1f", "\"", "\\", "\n", " ", "\x7f", "~", "\xFF"};
  for (const char* around : {"a", "ж"}) {
    // Twenty ASCII bytes make two eight-byte words and a tail of four, so the odd byte meets both
    // loops of the scan; two-byte letters shift it further.
    for (size_t length = 1; length <= 20; ++length) {
      for (size_t at = 0; at < length; ++at) {
        for (const std::string& b : bytes) {
          std::string text;
          for (size_t i = 0; i < length; ++i) text += i == at ? b : std::string(around);
          SCOPED_TRACE(::testing::PrintToString(text));
          std::string expected = text;
          // The model takes valid UTF-8 only, so the bad byte is first replaced by the three bytes
          // of U+FFFD.
          if (b == "\xFF") expected.replace(expected.find('\xFF'), 1, "\xEF\xBF\xBD");
          EXPECT_EQ((quoted)(text), plainly_quoted(expected));  // (not std::quoted)
        }
      }
    }
  }
}

TEST(JsonWriter, NumbersInShortestExactForm) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {0.1, "0.1"}, {1.0, "1"}, {-0.0, "-0"}, {1e21, "1e+21"}, {123456.789, "123456.789"},
      {5e-324, "5e-324"}, {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    std::string out;
    // The writer appends to out by reference, so the text outlives this temporary.
    JsonWriter(out).f64(c.v);
    EXPECT_EQ(out, c.text);
  }
  std::string out;
  JsonWriter w(out);
  w.begin_array().u64(UINT64_MAX).i64(INT32_MIN).boolean(false).null().end_array();
  EXPECT_EQ(out, "[18446744073709551615,-2147483648,false,null]");
}

TEST(JsonWriter, NestedContainersGetCommasOnlyBetweenMembers) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  // A value right after a key takes no comma; inside the array, the empty array marks a member, so
  // the object after it gets one.
  w.key("a").begin_array().begin_array().end_array().begin_object().end_object().end_array();
  w.key("b").string("x");
  w.key("c").begin_object().key("d").u64(1).end_object();
  w.end_object();
  EXPECT_EQ(out, R"({"a":[[],{}],"b":"x","c":{"d":1}})");
}

}  // namespace
}  // namespace dravo
