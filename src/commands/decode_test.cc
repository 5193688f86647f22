/*
 * Pins down which JSON values the decoders accept and the exact wording of their failures. Inputs
 * are parsed from literal text, since how a number is written decides the type the parser gives
 * it. The tests go from single values through lists and whole requests to the messages ArgReader
 * builds around a reason.
 */
#include "commands/decode.h"

#include <gtest/gtest.h>

namespace dravo {
namespace {

Json parse(const char* text) { return Json::parse(text); }

// A case with a value must decode to it; a case without one must fail, with exactly the given
// reason if there is one.
TEST(DecodeU64, AcceptsOnlyNonNegativeIntegersWithoutFractionOrExponent) {
  struct Case {
    const char* json;
    std::optional<uint64_t> value;
    const char* reason;
  };
  const Case cases[] = {
      {"0", 0, nullptr},
      {"250", 250, nullptr},
      {"18446744073709551615", UINT64_MAX, nullptr},
      {"250.5", {}, "invalid type: floating point `250.5`, expected u64"},
      {"250.0", {}, "invalid type: floating point `250.0`, expected u64"},
      {"2.5e2", {}, "invalid type: floating point `250.0`, expected u64"},
      {"-1", {}, "invalid value: integer `-1`, expected u64"},
      {"18446744073709551616", {}, nullptr},  // beyond u64: a float to the parser
      {"\"250\"", {}, "invalid type: string \"250\", expected u64"},
      {"null", {}, "invalid type: null, expected u64"},
      {"true", {}, "invalid type: boolean `true`, expected u64"},
      {"[1]", {}, "invalid type: sequence, expected u64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = decode_u64(parse(c.json));
    // This asks whether a value is present, not whether it is nonzero, so the case for 0 is still
    // checked as a success.
    if (c.value) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r.has_value());
      // The case just beyond u64 has no reason, so only its refusal is checked and not how the
      // large float is printed.
      if (c.reason) {
        EXPECT_EQ(r.error(), c.reason);
      }
    }
  }
}

TEST(DecodeText, NullIsNotText) {
  EXPECT_EQ(decode_text(parse("\"Москва\"")).value(), "Москва");
  EXPECT_EQ(decode_text(parse("null")).error(), "invalid type: null, expected a string");
}

TEST(DecodeU64List, EveryElementMustDecode) {
  EXPECT_EQ(decode_u64_list(parse("[3,1,2]")).value(), (std::vector<uint64_t>{3, 1, 2}));
  EXPECT_EQ(decode_u64_list(parse("[0,1.5]")).error(),
            "invalid type: floating point `1.5`, expected u64 at [1]");
  EXPECT_FALSE(decode_u64_list(parse("{}")).has_value());
}

TEST(DecodeQueryRequest, MissingMembersTakeTheirDefaultsAndUnknownOnesAreIgnored) {
  auto empty = decode_query_request(parse("{}"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->row_limit.has_value());
  EXPECT_TRUE(empty->value_filters.empty());

  // The filter value "null" is a string and decodes as text; a bare null in the same place would
  // be refused. The members extra and note show that unknown names are passed over at both levels.
  auto full = decode_query_request(parse(R"({"rowLimit": 100, "extra": [1], "valueFilters": [
      {"fieldIndex": 2, "mode": "exclude", "values": ["int:1", "null"], "note": "ignored"}]})"));
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->row_limit, 100u);
  ASSERT_EQ(full->value_filters.size(), 1u);
  EXPECT_EQ(full->value_filters[0].field_index, 2u);
  EXPECT_EQ(full->value_filters[0].mode, "exclude");
  EXPECT_EQ(full->value_filters[0].values, (std::vector<std::string>{"int:1", "null"}));

  EXPECT_FALSE(decode_query_request(parse(R"({"rowLimit": null})"))->row_limit.has_value());

  // The sort keys must keep the order of the array, not the order of field indices: 3 stays ahead
  // of 1. The second key leaves out descending and gets false.
  auto sorted = decode_query_request(parse(R"({"sort": [{"fieldIndex": 3, "descending": true}, {"fieldIndex": 1}]})"));
  ASSERT_TRUE(sorted.has_value()) << sorted.error();
  ASSERT_EQ(sorted->sort.size(), 2u);
  EXPECT_EQ(sorted->sort[0].field_index, 3u);
  EXPECT_TRUE(sorted->sort[0].descending);
  EXPECT_EQ(sorted->sort[1].field_index, 1u);
  EXPECT_FALSE(sorted->sort[1].descending);
}

// The reasons are compared whole, so both the wording and the order of the places count. A failure
// two levels down names the inner member first, as in "at descending at sort[0]".
TEST(DecodeQueryRequest, FailuresNameWhatIsWrong) {
  struct Case {
    const char* json;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"rowLimit": -5})", "invalid value: integer `-5`, expected u64 at rowLimit"},
      {R"({"valueFilters": {}})", "invalid type: map, expected a sequence at valueFilters"},
      {R"({"sort": [{"descending": true}]})", "missing field `fieldIndex` at sort[0]"},
      {R"({"sort": [{"fieldIndex": 0, "descending": 1}]})", "invalid type: integer `1`, expected a boolean at descending at sort[0]"},
      {R"({"valueFilters": [{"fieldIndex": 0, "mode": "include"}]})", "missing field `values` at valueFilters[0]"},
      {R"({"valueFilters": [{"mode": "include", "values": []}]})", "missing field `fieldIndex` at valueFilters[0]"},
      {R"({"valueFilters": [{"fieldIndex": 0, "mode": 1, "values": []}]})",
       "invalid type: integer `1`, expected a string at mode at valueFilters[0]"},
      {R"({"valueFilters": [{"fieldIndex": 0, "mode": "include", "values": [null]}]})",
       "invalid type: null, expected a string at values[0] at valueFilters[0]"},
      {R"([])", "invalid type: sequence, expected struct QueryRequest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = decode_query_request(parse(c.json));
    // error() may only be read on a failed result, hence the assertion first. It leaves the test
    // function, so the cases after it are not run.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.reason);
  }
}

TEST(ArgReader, BridgeMessagesNameTheArgumentAndCommand) {
  // The reader keeps a reference to the arguments, so they are held in a named variable that
  // outlives it; a temporary would be gone before the first take.
  Json args = parse(R"({"limit": 250.5})");
  ArgReader r("get_rows", args);
  EXPECT_EQ(r.take("offset", decode_u64).error(),
            "invalid args `offset` for command `get_rows`: command get_rows missing required key offset");
  // The reason from decode_u64 is carried over unchanged behind the prefix, while the missing
  // offset above never reaches a decoder.
  EXPECT_EQ(r.take("limit", decode_u64).error(),
            "invalid args `limit` for command `get_rows`: invalid type: floating point `250.5`, expected u64");
}

}  // namespace
}  // namespace dravo
