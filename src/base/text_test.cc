#include "base/text.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <random>
#include <string>

namespace dravo {
namespace {

// Where ICU, byte by byte, finds the first sequence that is not UTF-8.
size_t plain_first_invalid(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto n = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return static_cast<size_t>(start);
  }
  return std::string_view::npos;
}

TEST(Utf8, FindsTheSameFirstInvalidByteAsAPlainWalk) {
  const std::string cases[] = {
      "",
      "plain ascii text, longer than eight",
      "Покупатель 12",
      "ab\xD0",                 // a lead at the very end
      "\xD0\x9F\xD0",           // a valid pair, then a lone lead
      "\xC0\x80",               // an overlong NUL
      "\xC1\xBF",               // another overlong pair
      "\xDF\xBF\xE0\x80\x80",   // the last pair, then an overlong triple
      "\xED\xA0\x80",           // a surrogate
      "\xF4\x90\x80\x80",       // past U+10FFFF
      "12345678\x80",           // a lone continuation after a full word
      "€ и 😀 and \xE2\x82",    // three and four bytes, then a cut triple
      "0123456789abcdef",                      // whole blocks and nothing after them
      "ПокупательПокупательПокупательПокупатель",
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(first_invalid_utf8(text), plain_first_invalid(text)) << text;
  }
  // Random mixtures of ASCII, pairs, longer sequences and stray bytes, at
  // every length and starting offset the word steps can meet; some long
  // enough for several blocks, with characters across their edges.
  std::mt19937 rng(7);
  const std::string pieces[] = {"a", "Zq", "\xD0\xB9", "\xC2\x80", "\xDF\xBF", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                "\x80", "\xC1", "\xE0\x80", "\xFF", "\xC3"};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int count = static_cast<int>(rng() % (round % 3 == 0 ? 96 : 24));
    for (int k = 0; k < count; ++k) text += pieces[rng() % (round % 2 == 0 ? 6 : std::size(pieces))];
    for (size_t from = 0; from < std::min<size_t>(text.size(), 9); ++from) {
      const std::string_view view = std::string_view(text).substr(from);
      ASSERT_EQ(first_invalid_utf8(view), plain_first_invalid(view)) << round << " from " << from;
    }
  }
}

// Trimming by ICU's White_Space, character by character from both ends.
std::string_view plain_trim(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = n;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

TEST(UnicodeTrim, TrimsWhatICUCallsWhiteSpace) {
  const std::string cases[] = {"", "42", " 42", "42\t", "\v\f\r\n 7 \n", "\x1c" "5\x1f", "\xC2\xA0" "12\xE2\x80\x83",
                               "\xE3\x80\x80", " ", "\xC2\x85x", "x\xC2", "\xFF" "9", "a b"};
  for (const std::string& text : cases) {
    EXPECT_EQ(trim_unicode_space(text), plain_trim(text)) << text;
  }
}

}  // namespace
}  // namespace dravo
