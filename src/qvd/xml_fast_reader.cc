#include "qvd/xml_fast_reader.h"

#include <unicode/utf8.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"

namespace dravo {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What a byte means in character data. A CR is plain here: the run that
// holds one is rewritten when it joins the text, and most runs that do are
// only the line end and indentation between two tags, which are dropped.
enum class Byte : uint8_t { kPlain, kTag, kReference, kGt, kHigh, kRefused };

constexpr std::array<Byte, 256> kDataBytes = [] {
  std::array<Byte, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = Byte::kRefused;  // controls XML does not allow
  t['\t'] = t['\n'] = t['\r'] = Byte::kPlain;
  t['<'] = Byte::kTag;
  t['&'] = Byte::kReference;
  t['>'] = Byte::kGt;
  for (int c = 0x80; c < 0x100; ++c) t[c] = Byte::kHigh;
  return t;
}();

// The first byte at or after p that character data does not take as it
// stands, or n. Most character data is the line end and indentation
// between two tags, or a short value: sixteen bytes at a time where the
// machine allows.
size_t skip_plain_data(std::string_view in, size_t p) {
  const size_t n = in.size();
#if defined(__SSE2__)
  const char* data = in.data();
  while (p + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
    const __m128i markup = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                                                     _mm_cmpeq_epi8(v, _mm_set1_epi8('&'))),
                                        _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
    // Signed, below 0x20 takes the controls and every byte from 0x80.
    const __m128i low_or_high = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    const __m128i line_space =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    const int mask = _mm_movemask_epi8(_mm_or_si128(markup, _mm_andnot_si128(line_space, low_or_high)));
    if (mask != 0) return p + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    p += 16;
  }
#endif
  while (p < n && kDataBytes[static_cast<unsigned char>(in[p])] == Byte::kPlain) ++p;
  return p;
}

// Element names of the subset: ASCII letters, digits, '_', '.', '-', not
// starting with a digit, '.' or '-'. No colon, nothing beyond ASCII.
enum NameByte : uint8_t { kNotName = 0, kNameFirst = 1, kNameRest = 2 };

constexpr std::array<uint8_t, 256> kNameBytes = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kNameFirst | kNameRest;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kNameFirst | kNameRest;
  t['_'] = kNameFirst | kNameRest;
  for (int c = '0'; c <= '9'; ++c) t[c] = kNameRest;
  t['.'] = t['-'] = kNameRest;
  return t;
}();

// Whether the n bytes at a and b are the same: an end tag's bytes against
// its start tag's name. Names are mostly a few letters to a few dozen, which
// loads that may overlap compare without a call to the library.
bool same_bytes(const char* a, const char* b, size_t n) {
  auto word = [](const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  auto half = [](const char* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  };
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8) return ((word(a) ^ word(b)) | (word(a + n - 8) ^ word(b + n - 8))) == 0;
  if (n >= 4) return ((half(a) ^ half(b)) | (half(a + n - 4) ^ half(b + n - 4))) == 0;
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The characters XML allows in text.
bool is_xml_char(uint32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  if (c < 0xD800) return true;
  if (c < 0xE000) return false;
  if (c < 0xFFFE) return true;
  return c >= 0x10000 && c <= 0x10FFFF;
}

void append_utf8(std::string& out, uint32_t c) {
  uint8_t bytes[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(c));
  out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

class FastReader {
 public:
  explicit FastReader(std::string_view in)
      : in_(in), names_stop_in_text_(!in.empty() && (kNameBytes[static_cast<unsigned char>(in.back())] & kNameRest) == 0) {
    open_.reserve(16);
  }

  // One walk that checks the text and tells the visitor as it goes. Nothing
  // when the text leaves the subset; the visitor has then heard `calls()`
  // calls, the same that the library's reading begins with.
  std::optional<Status> read(XmlVisitor& visitor) {
    const bool whole = scan(visitor);
    if (failure_) return fail(std::move(*failure_));
    if (!whole) return std::nullopt;
    return Status{};
  }
  size_t calls() const { return calls_; }

 private:
  // Out of range reads as NUL, which nothing in the subset accepts.
  char at(size_t p) const { return p < in_.size() ? in_[p] : '\0'; }
  void skip_space(size_t& p) const {
    while (p < in_.size() && is_space(in_[p])) ++p;
  }
  bool literal(size_t& p, std::string_view word) const {
    if (in_.substr(std::min(p, in_.size())).starts_with(word)) {
      p += word.size();
      return true;
    }
    return false;
  }

  bool declaration(size_t& p) const;
  size_t name(size_t p) const;
  bool reference(size_t& p, uint32_t& code) const;
  size_t utf8_char(size_t p) const;

  bool scan(XmlVisitor& visitor);

  void add_run(size_t begin, size_t end, bool rewrite);
  void append_text(std::string_view piece, bool in_input);
  void resolve(size_t begin, size_t end);
  std::string_view parent() const {
    return open_.size() >= 2 ? open_[open_.size() - 2] : std::string_view();
  }

  std::string_view in_;
  // The text ends with a byte that no name holds, so a name that starts
  // inside it ends inside it too.
  bool names_stop_in_text_;
  std::vector<std::string_view> open_;  // the open elements' names, views of the input
  // The current element's text: a view of the input while it is one run
  // that needs no rewriting, else a view of `owned_`.
  std::string_view text_;
  bool text_owned_ = false;
  std::string owned_;
  std::string resolved_;  // a run with references or CR, rewritten
  std::optional<std::string> failure_;
  size_t calls_ = 0;  // the visitor's calls so far
};

// <?xml version="1.0" encoding="name" standalone="yes|no"?> with the last
// two optional, in this order, quoted alike with ' or ". The library reads
// every text as UTF-8 whatever the name says; the name only has to be one.
bool FastReader::declaration(size_t& p) const {
  if (!literal(p, "<?xml")) return true;  // none
  auto space = [&] {
    const size_t from = p;
    skip_space(p);
    return p > from;
  };
  auto equals = [&] {
    skip_space(p);
    if (at(p) != '=') return false;
    ++p;
    skip_space(p);
    return true;
  };
  auto quoted = [&](auto valid) {
    const char quote = at(p);
    if (quote != '"' && quote != '\'') return false;
    const size_t begin = ++p;
    while (p < in_.size() && in_[p] != quote) ++p;
    if (p == in_.size()) return false;
    return valid(in_.substr(begin, p++ - begin));
  };
  auto encoding_name = [](std::string_view v) {
    if (v.empty() || !((v[0] >= 'A' && v[0] <= 'Z') || (v[0] >= 'a' && v[0] <= 'z'))) return false;
    for (char c : v) {
      if ((kNameBytes[static_cast<unsigned char>(c)] & kNameRest) == 0) return false;
    }
    return true;
  };

  if (!space() || !literal(p, "version") || !equals() ||
      !quoted([](std::string_view v) { return v == "1.0"; })) {
    return false;
  }
  bool spaced = space();
  if (spaced && literal(p, "encoding")) {
    if (!equals() || !quoted(encoding_name)) return false;
    spaced = space();
  }
  if (spaced && literal(p, "standalone")) {
    if (!equals() || !quoted([](std::string_view v) { return v == "yes" || v == "no"; })) return false;
    skip_space(p);
  }
  return literal(p, "?>");
}

// The end of the name that starts at p, or p itself when none does.
size_t FastReader::name(size_t p) const {
  if ((kNameBytes[static_cast<unsigned char>(at(p))] & kNameFirst) == 0) return p;
  ++p;
  if (names_stop_in_text_) {
    while (kNameBytes[static_cast<unsigned char>(in_[p])] & kNameRest) ++p;
    return p;
  }
  while (kNameBytes[static_cast<unsigned char>(at(p))] & kNameRest) ++p;
  return p;
}

// A predefined entity or character reference at p ('&'): its character,
// and p moved past its ';'. False for anything else, and for a reference
// to a character XML does not allow.
bool FastReader::reference(size_t& p, uint32_t& code) const {
  size_t q = p + 1;
  if (at(q) == '#') {
    ++q;
    const bool hex = at(q) == 'x';
    if (hex) ++q;
    const size_t digits = q;
    uint32_t value = 0;
    for (;; ++q) {
      const char c = at(q);
      uint32_t d;
      if (c >= '0' && c <= '9') {
        d = static_cast<uint32_t>(c - '0');
      } else if (hex && c >= 'a' && c <= 'f') {
        d = static_cast<uint32_t>(c - 'a' + 10);
      } else if (hex && c >= 'A' && c <= 'F') {
        d = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        break;
      }
      value = value * (hex ? 16 : 10) + d;
      if (value > 0x10FFFF) return false;
    }
    if (q == digits || at(q) != ';' || !is_xml_char(value)) return false;
    code = value;
    p = q + 1;
    return true;
  }
  static constexpr struct {
    std::string_view name;
    char c;
  } kEntities[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}};
  for (const auto& e : kEntities) {
    if (literal(q, e.name)) {
      code = static_cast<unsigned char>(e.c);
      p = q;
      return true;
    }
  }
  return false;
}

// The length of the UTF-8 sequence at p when it is one whole character XML
// allows, else 0: no overlong forms, surrogates, U+FFFE, U+FFFF or values
// beyond U+10FFFF.
size_t FastReader::utf8_char(size_t p) const {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(at(p + i)); };
  auto tail = [&](size_t i) { return (byte(i) & 0xC0) == 0x80; };
  const unsigned char b = byte(0);
  if (b >= 0xC2 && b <= 0xDF) return tail(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    const unsigned char b1 = byte(1);
    if (!tail(1) || !tail(2)) return 0;
    if (b == 0xE0 && b1 < 0xA0) return 0;  // overlong
    if (b == 0xED && b1 >= 0xA0) return 0;  // surrogate
    if (b == 0xEF && b1 == 0xBF && byte(2) >= 0xBE) return 0;  // U+FFFE, U+FFFF
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    const unsigned char b1 = byte(1);
    if (!tail(1) || !tail(2) || !tail(3)) return 0;
    if (b == 0xF0 && b1 < 0x90) return 0;  // overlong
    if (b == 0xF4 && b1 >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// The walk: every check of the subset, and the visitor told of each
// element as its tag closes, with its text gathered the way the library
// reading gathers it. True when the text was read to its end, or the
// visitor stopped it; false where the text leaves the subset.
bool FastReader::scan(XmlVisitor& visitor) {
  const size_t n = in_.size();
  size_t p = 0;
  if (!declaration(p)) return false;
  skip_space(p);
  if (at(p) != '<') return false;  // no element, or something other than one
  open_.clear();

  // The character data since the last tag, not yet added to the text.
  size_t run_begin = p;
  size_t run_end = p;
  bool run_rewrite = false;  // holds references
  for (;;) {
    // A tag at p.
    if (at(p + 1) == '/') {
      if (open_.empty()) return false;
      // The name must be the open element's: its bytes are compared at
      // once. A longer name fails below, where only space and '>' may follow.
      const size_t begin = p + 2;
      const std::string_view open = open_.back();
      if (n - begin < open.size() || !same_bytes(in_.data() + begin, open.data(), open.size())) return false;
      p = begin + open.size();
      skip_space(p);
      if (at(p) != '>') return false;
      ++p;
      add_run(run_begin, run_end, run_rewrite);
      ++calls_;
      if (Status s = visitor.end_element(open_.back(), parent(), text_); !s) {
        failure_ = std::move(s.error());
        return true;
      }
      text_ = {};
      text_owned_ = false;
      open_.pop_back();
    } else {
      const size_t begin = p + 1;
      p = name(begin);
      if (p == begin) return false;
      const std::string_view tag_name = in_.substr(begin, p - begin);
      skip_space(p);
      if (at(p) == '/') {
        // An empty-element tag is not reported; it only ends the run.
        if (at(p + 1) != '>') return false;
        p += 2;
        add_run(run_begin, run_end, run_rewrite);
      } else {
        if (at(p) != '>') return false;
        ++p;
        if (open_.size() >= kMaxXmlDepth) return false;
        open_.push_back(tag_name);
        // The parent's text so far is dropped: only what follows its last
        // child counts.
        text_ = {};
        text_owned_ = false;
        ++calls_;
        visitor.start_element(tag_name);
      }
    }
    if (open_.empty()) break;  // the root closed

    // Character data up to the next tag.
    run_begin = p;
    run_rewrite = false;
    for (;;) {
      p = skip_plain_data(in_, p);
      if (p >= n) return false;  // ends with elements open
      if (in_[p] == '<') break;  // as nearly every run ends
      switch (kDataBytes[static_cast<unsigned char>(in_[p])]) {
        case Byte::kPlain:
        case Byte::kTag:
          break;
        case Byte::kReference: {
          run_rewrite = true;
          uint32_t code;
          if (!reference(p, code)) return false;
          continue;
        }
        case Byte::kGt:
          // "]]>" is not allowed in text.
          if (p >= run_begin + 2 && in_[p - 1] == ']' && in_[p - 2] == ']') return false;
          ++p;
          continue;
        case Byte::kHigh: {
          const size_t len = utf8_char(p);
          if (len == 0) return false;
          p += len;
          continue;
        }
        case Byte::kRefused:
          return false;
      }
      break;
    }
    run_end = p;
  }

  skip_space(p);
  return p == n;  // only white space may follow the root
}

// A run joins the current text trimmed. Raw white space stays white space
// when rewritten, so trimming it first spares rewriting most runs, which
// are only the line ends and indentation between tags.
void FastReader::add_run(size_t begin, size_t end, bool rewrite) {
  while (begin < end && is_space(in_[begin])) ++begin;
  while (end > begin && is_space(in_[end - 1])) --end;
  if (begin == end) return;
  const std::string_view run = in_.substr(begin, end - begin);
  // A reference lies within the trimmed run, since it is no white space.
  if (rewrite || run.find('\r') != std::string_view::npos) {
    resolve(begin, end);
    append_text(trim_xml_space(resolved_), false);
  } else {
    append_text(run, true);
  }
}

void FastReader::append_text(std::string_view piece, bool in_input) {
  if (piece.empty()) return;
  if (text_.empty() && in_input) {
    text_ = piece;
    text_owned_ = false;
    return;
  }
  if (!text_owned_) {
    owned_.assign(text_);
    text_owned_ = true;
  }
  owned_.append(piece);
  text_ = owned_;
}

// The run [begin, end) as the library hands it over: CR LF and a lone CR as
// LF, references replaced by their characters.
void FastReader::resolve(size_t begin, size_t end) {
  resolved_.clear();
  size_t p = begin;
  while (p < end) {
    const size_t stop = in_.find_first_of("&\r", p);
    const size_t upto = std::min(stop, end);
    resolved_.append(in_.substr(p, upto - p));
    p = upto;
    if (p == end) break;
    if (in_[p] == '\r') {
      resolved_ += '\n';
      p += p + 1 < end && in_[p + 1] == '\n' ? 2 : 1;
    } else {
      uint32_t code = 0;
      reference(p, code);
      append_utf8(resolved_, code);
    }
  }
}

}  // namespace

std::optional<Status> read_xml_fast(std::string_view text, XmlVisitor& visitor, size_t& calls) {
  FastReader reader(text);
  std::optional<Status> read = reader.read(visitor);
  calls = reader.calls();
  return read;
}

}  // namespace dravo
