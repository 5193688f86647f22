#include "base/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <bit>
#include <cstring>
#include <cstdint>

namespace dravo {

#if defined(__SSE2__)
namespace {

// Per byte of `v`, as bits: beyond ASCII; a continuation (10xxxxxx); the
// lead of a two-byte character (C2 to DF: less C2, at most 1D).
struct TwoByteMasks {
  uint32_t high;
  uint32_t cont;
  uint32_t lead;
};

TwoByteMasks two_byte_masks(__m128i v) {
  const auto high = static_cast<uint32_t>(_mm_movemask_epi8(v));
  const auto cont = static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC0))),
                                       _mm_set1_epi8(static_cast<char>(0x80)))));
  const __m128i from_c2 = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(0xC2)));
  const auto lead = static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(from_c2, _mm_set1_epi8(0x1D)), from_c2)));
  return {high, cont, lead};
}

}  // namespace
#endif

size_t first_invalid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t n = static_cast<int32_t>(bytes.size());
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    // ICU counts in int32; check in slices that never split a sequence.
    size_t start = 0;
    while (start < bytes.size()) {
      size_t len = std::min<size_t>(bytes.size() - start, size_t{1} << 30);
      while (start + len < bytes.size() && (s[start + len] & 0xC0) == 0x80) --len;
      size_t bad = first_invalid_utf8(bytes.substr(start, len));
      if (bad != std::string_view::npos) return start + bad;
      start += len;
    }
    return std::string_view::npos;
  }
  // Most text is ASCII or two-byte letters (Cyrillic, Greek, accented
  // Latin), taken eight bytes at a time: a lead of C2 to DF followed by a
  // continuation byte is always a valid character. Anything else is left
  // to ICU, a character at a time, which tells exactly where a sequence
  // goes wrong. A text's last bytes are taken as the eight that end it,
  // those before `i` (already taken) counted as ASCII.
  int32_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    // The same sixteen bytes at a time. Whole blocks first, each on its
    // own: a lead that ends a block is carried as one bit to the next,
    // so that no block waits for the one before it to be looked at.
    if (i + 16 <= n) {
      uint32_t carried = 0;  // the block before ended with a lead
      int32_t at = i;
      for (; at + 16 <= n; at += 16) {
        const auto [high, cont, lead] = two_byte_masks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at)));
        if ((high & ~(cont | lead)) != 0 || cont != (((lead << 1) | carried) & 0xFFFF)) break;
        carried = lead >> 15;
      }
      // From the start of the character the block stopped in.
      i = at - static_cast<int32_t>(carried);
      if (i >= n) break;
    }
    if (n >= 16) {
      const int32_t at = std::min(i, n - 16);
      const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
      const __m128i taken = _mm_cmplt_epi8(index, _mm_set1_epi8(static_cast<char>(i - at)));
      const __m128i v = _mm_andnot_si128(taken, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at)));
      const auto [high, cont, lead] = two_byte_masks(v);
      if (high == 0) {
        i = at + 16;
        continue;
      }
      const uint32_t inner_lead = lead & 0x7FFF;
      if ((high & ~(cont | lead)) == 0 && cont == inner_lead << 1) {
        // Back one byte when the last is a lead, without a branch: in
        // Cyrillic text that is every other window, past any prediction.
        const int32_t next = at + 16 - static_cast<int32_t>(lead >> 15);
        if (next > i) {
          i = next;
          continue;
        }
      }
    }
#endif
    if (n >= 8) {
      const int32_t at = std::min(i, n - 8);
      uint64_t w;
      std::memcpy(&w, s + at, 8);
      if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
      w &= ~uint64_t{0} << (8 * (i - at));
      constexpr uint64_t kHigh = 0x8080808080808080u;
      const uint64_t high = w & kHigh;
      if (high == 0) {
        i = at + 8;
        continue;
      }
      // Per byte, in its top bit: 10xxxxxx, and 110xxxxx with some of
      // bits 1 to 4 set (C0 and C1 would be overlong).
      const uint64_t cont = w & ~(w << 1) & kHigh;
      const uint64_t some_bits = ((w & 0x1E1E1E1E1E1E1E1Eu) + 0x7F7F7F7F7F7F7F7Fu) & kHigh;
      const uint64_t lead = w & (w << 1) & ~(w << 2) & some_bits;
      // Every lead but one in the last byte is followed by a continuation,
      // and every continuation follows a lead; a last lead is looked at
      // again with what follows it, or by ICU at the text's end.
      const uint64_t inner_lead = lead & 0x0080808080808080u;
      if ((high & ~(cont | lead)) == 0 && cont == inner_lead << 8) {
        const int32_t next = at + 8 - static_cast<int32_t>(lead >> 63);
        if (next > i) {
          i = next;
          continue;
        }
      }
    }
    const uint8_t first = s[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    if (first >= 0xC2 && first <= 0xDF && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
      i += 2;
      continue;
    }
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return static_cast<size_t>(start);
  }
  return std::string_view::npos;
}

bool is_ascii(std::string_view text) {
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & 0x8080808080808080u) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view bytes) {
  return first_invalid_utf8(bytes) == std::string_view::npos;
}

std::string_view trim_unicode_space(std::string_view text) {
  // ASCII is told apart without ICU: its white space is tab to carriage
  // return, and the space.
  auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  auto ascii_other = [&](char c) { return static_cast<unsigned char>(c) < 0x80 && !ascii_space(c); };
  if (text.empty() || (ascii_other(text.front()) && ascii_other(text.back()))) return text;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t begin = 0;
  const int32_t n = static_cast<int32_t>(text.size());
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

std::string_view trim_xml_space(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::string to_utf8_lossy(std::string_view bytes) {
  size_t bad = first_invalid_utf8(bytes);
  if (bad == std::string_view::npos) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  while (bad != std::string_view::npos) {
    out.append(bytes.substr(0, bad));
    out.append("\xEF\xBF\xBD");
    // Skip the maximal invalid prefix the way ICU's decoder does.
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t i = static_cast<int32_t>(bad);
    UChar32 c;
    U8_NEXT(s, i, static_cast<int32_t>(std::min<size_t>(bytes.size(), INT32_MAX)), c);
    bytes.remove_prefix(static_cast<size_t>(i));
    bad = first_invalid_utf8(bytes);
  }
  out.append(bytes);
  return out;
}

}  // namespace dravo
