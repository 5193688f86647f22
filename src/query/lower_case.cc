#include "query/lower_case.h"

#include <unicode/ucasemap.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

#include "base/text.h"

namespace dravo {

namespace {

// The lower case of every two-byte character (U+0080 to U+07FF: Latin,
// Greek, Cyrillic, Armenian, Hebrew, Arabic...) as ICU maps it on its own,
// so that texts of those scripts and ASCII are mapped without ICU. Empty
// for a character whose mapping depends on its neighbours (the capital
// sigma, which ends a word as ς) or that ICU could not map: a text with
// one of those goes through ICU whole. In the root locale no other
// character's lower case depends on its context, so a text maps to the
// mappings of its characters one after another.
struct TwoByteLower {
  struct Entry {
    std::array<char, 7> bytes{};  // copied whole: 8 bytes with the size
    uint8_t size = 0;             // 0: map the text with ICU
  };
  static_assert(sizeof(Entry) == 8);
  std::array<Entry, 0x800 - 0x80> entries;
  bool ready = false;

  TwoByteLower() {
    UErrorCode error = U_ZERO_ERROR;
    UCaseMap* map = ucasemap_open("", U_FOLD_CASE_DEFAULT, &error);
    if (U_FAILURE(error) || map == nullptr) return;
    for (uint32_t c = 0x80; c < 0x800; ++c) {
      if (c == 0x3A3) continue;  // Σ: σ or, at the end of a word, ς
      const char in[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
      Entry& e = entries[c - 0x80];
      UErrorCode status = U_ZERO_ERROR;
      const int32_t length = ucasemap_utf8ToLower(map, e.bytes.data(), static_cast<int32_t>(e.bytes.size()), in, 2,
                                                  &status);
      // At most three bytes out for each byte in, as the buffer of
      // operator() allows (İ, the longest, gives three); an exactly full
      // array only lacks the terminator, which is not wanted.
      if (U_SUCCESS(status) && length > 0 && length <= 6) {
        e.size = static_cast<uint8_t>(length);
      }
    }
    ucasemap_close(map);
    ready = true;
  }
};

const TwoByteLower& two_byte_lower() {
  static const TwoByteLower table;
  return table;
}

}  // namespace

LowerCase::LowerCase() {
  UErrorCode error = U_ZERO_ERROR;
  map_ = ucasemap_open("", U_FOLD_CASE_DEFAULT, &error);
  if (U_FAILURE(error)) map_ = nullptr;
}

LowerCase::~LowerCase() {
  if (map_ != nullptr) ucasemap_close(map_);
}

std::string_view LowerCase::operator()(std::string_view text) {
  // ICU counts in int32_t and a lower-case text may grow to three times
  // its length; beyond that, and without ICU, only ASCII letters change.
  if (is_ascii(text) || map_ == nullptr || text.size() > INT32_MAX / 3) return ascii(text);
  const TwoByteLower& table = two_byte_lower();
  if (!table.ready) return icu(text);
  // ASCII and well-formed two-byte characters by the table; the first
  // other byte sends the whole text to ICU. Each character gives at most
  // three bytes for every byte of it, and each store writes eight.
  const size_t most = text.size() * 3 + 8;
  if (buffer_.size() < most) buffer_.resize(most);
  char* out = buffer_.data();
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    if (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080u) == 0) {
        // Eight ASCII bytes at once: 0x20 added to each of 'A' to 'Z'.
        const uint64_t above_a = word + 0x3F3F3F3F3F3F3F3Fu;  // bit 7 set from 'A' (0x41) on
        const uint64_t above_z = word + 0x2525252525252525u;  // bit 7 set from '[' (0x5B) on
        word |= ((above_a ^ above_z) & 0x8080808080808080u) >> 2;
        std::memcpy(out, &word, 8);
        out += 8;
        p += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      *out++ = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      ++p;
      continue;
    }
    const auto next = end - p >= 2 ? static_cast<unsigned char>(p[1]) : 0;
    if (c < 0xC2 || c > 0xDF || (next & 0xC0) != 0x80) return icu(text);
    const TwoByteLower::Entry& e = table.entries[((uint32_t{c} & 0x1F) << 6 | (next & 0x3F)) - 0x80];
    if (e.size == 0) return icu(text);
    std::memcpy(out, &e, 8);  // the size and spare bytes are overwritten next
    out += e.size;
    p += 2;
  }
  return std::string_view(buffer_.data(), static_cast<size_t>(out - buffer_.data()));
}

std::string_view LowerCase::icu(std::string_view text) {
  if (buffer_.size() < text.size() + 16) buffer_.resize(text.size() + 16);
  for (;;) {
    UErrorCode error = U_ZERO_ERROR;
    const int32_t length = ucasemap_utf8ToLower(map_, buffer_.data(), static_cast<int32_t>(buffer_.size()),
                                                text.data(), static_cast<int32_t>(text.size()), &error);
    if (error == U_BUFFER_OVERFLOW_ERROR && static_cast<size_t>(length) > buffer_.size()) {
      buffer_.resize(static_cast<size_t>(length));
      continue;
    }
    if (U_FAILURE(error)) return ascii(text);
    return std::string_view(buffer_.data(), static_cast<size_t>(length));
  }
}

std::string_view LowerCase::ascii(std::string_view text) {
  if (buffer_.size() < text.size()) buffer_.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    buffer_[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return std::string_view(buffer_.data(), text.size());
}

}  // namespace dravo
