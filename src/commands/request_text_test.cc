/*
 * Exercises the lenient parser and the id recovery on raw request lines. One table compares
 * decoded strings with their expected UTF-8 bytes; the other feeds lines that are not valid JSON
 * as a whole and compares the recovered id text.
 */
#include "commands/request_text.h"

#include <gtest/gtest.h>

namespace dravo {
namespace {

TEST(RequestText, UnpairedSurrogatesReadAsReplacementCharacters) {
  struct Case {
    const char* json;
    const char* text;  // the "s" member as UTF-8
  };
  const Case cases[] = {
      {R"({"s": "a\ud800b"})", "a\xEF\xBF\xBD" "b"},
      {R"({"s": "\udc00"})", "\xEF\xBF\xBD"},
      {R"({"s": "\ud800\ud800"})", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"({"s": "\ud83d\ude00"})", "\xF0\x9F\x98\x80"},  // a pair stays one character
      {R"({"s": "x\\ud800"})", "x\\ud800"},              // an escaped backslash, no escape
      {R"({"s": "\u0041"})", "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Json v = parse_request(c.json);
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(v["s"].get<std::string>(), c.text);
  }
  // Too few hex digits are not mended: the escape is copied as it stands and the parser refuses
  // it.
  EXPECT_TRUE(parse_request(R"({"s": "\u12"})").is_discarded());
}

TEST(RequestText, TheIdOfAnUnreadableLineIsRecoveredWhereItCanBe) {
  struct Case {
    const char* line;
    std::optional<std::string> id;
  };
  // In the second line the nested id 1 comes first and must be passed over for "abc" at the top
  // level.
  const Case cases[] = {
      {R"({"id": 7, "cmd": "x", "args": {"s": "\u12"}})", "7"},
      {R"({"args": {"id": 1, "s": "\u12"}, "id": "abc", "cmd": "x"})", R"("abc")"},
      {R"({"cmd": "x", "args": {"id": 1}, oops})", std::nullopt},
      {R"({"id": {"a": 1}, oops})", std::nullopt},
      {R"({"id": "unterminated)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(recover_request_id(c.line), c.id);
  }
}

}  // namespace
}  // namespace dravo
