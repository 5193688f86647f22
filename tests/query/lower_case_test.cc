// The value search's lower-case mapping against ICU's own, character by
// character over all of Unicode and over random mixed texts.

#include "query/lower_case.h"

#include <gtest/gtest.h>
#include <unicode/ucasemap.h>

#include <random>
#include <string>
#include <vector>

namespace dravo {
namespace {

// ICU's lower case of the whole text, or only ASCII letters lowered when
// ICU refuses it: what the search did before the table.
std::string reference(std::string_view text) {
  struct Map {
    UCaseMap* map = nullptr;
    Map() {
      UErrorCode error = U_ZERO_ERROR;
      map = ucasemap_open("", U_FOLD_CASE_DEFAULT, &error);
    }
    ~Map() { ucasemap_close(map); }
  };
  static const Map icu;
  std::string out(text.size() * 3 + 16, '\0');
  UErrorCode error = U_ZERO_ERROR;
  const int32_t length = ucasemap_utf8ToLower(icu.map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                              static_cast<int32_t>(text.size()), &error);
  if (U_FAILURE(error)) {
    std::string ascii(text);
    for (char& c : ascii) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ascii;
  }
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string utf8(uint32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

TEST(LowerCase, EveryCharacterAloneAndBetweenLettersAsIcuMapsIt) {
  LowerCase lower;
  for (uint32_t c = 1; c < 0x110000; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    for (const std::string& text : {utf8(c), "Ab" + utf8(c) + "Я", "ΣΑ" + utf8(c) + utf8(c) + " Ω"}) {
      const std::string want = reference(text);
      if (lower(text) != want) ADD_FAILURE() << "U+" << std::hex << c << " in '" << text << "'";
    }
  }
}

TEST(LowerCase, MixedTextsAndBrokenBytesAsIcuMapsThem) {
  // Letters of the two-byte table, the capital sigma in every position,
  // the dotted capital I, three- and four-byte characters, bytes that are
  // not UTF-8, and ASCII.
  const std::vector<std::string> pieces = {"A", "z", " ", "0", "Ж", "ж", "Ё", "Σ", "σ", "ς", "Ά", "İ", "ß", "Ǆ",
                                           "Ω", "Ա", "א", "ع", "Ꮳ", "Ａ", "€", "𐐀", "\xC0\x80", "\xC2", "\x80",
                                           "\xE2\x82", "\xFF", "\xCE", "\xD0\x9F",
                                           // ASCII runs, read eight bytes at a time, with the
                                           // neighbours of the letters
                                           "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "@[`{", "Клиент 0001234",
                                           "\x7F\x01MiXeD CaSe"};
  std::mt19937 rng(7);
  LowerCase lower;
  for (int round = 0; round < 200'000; ++round) {
    std::string text;
    const size_t count = rng() % 16;
    for (size_t i = 0; i < count; ++i) text += pieces[rng() % pieces.size()];
    ASSERT_EQ(lower(text), reference(text)) << "'" << text << "'";
  }
}

}  // namespace
}  // namespace dravo
