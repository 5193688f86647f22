#include "base/json_writer.h"

#include <cstdint>
#include <cstring>

#include <charconv>
#include <cmath>

#include "base/text.h"

namespace dravo {

namespace {

void append_escaped_valid(std::string& out, std::string_view v) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < v.size(); ++i) {
    auto c = static_cast<unsigned char>(v[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(v.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(v.substr(run));
}

// What a text holds that a JSON string cannot take as it stands: a byte to
// escape (a control character, '"' or '\\'), and bytes beyond ASCII, which
// must be valid UTF-8. Eight bytes at a time: most texts have neither.
struct TextTraits {
  bool escapes = false;
  bool beyond_ascii = false;
};

TextTraits traits_of(std::string_view v) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  auto has_zero = [](uint64_t x) { return ((x - kOnes) & ~x & kHighs) != 0; };
  uint64_t escapes = 0, highs = 0;
  size_t i = 0;
  for (; i + 8 <= v.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, v.data() + i, 8);
    highs |= w;
    // A byte under 0x20 flags its high bit; a borrow into the bytes above
    // starts only at such a byte, so no flag is set without one.
    escapes |= (w - 0x2020202020202020u) & ~w & kHighs;
    escapes |= has_zero(w ^ 0x2222222222222222u) || has_zero(w ^ 0x5C5C5C5C5C5C5C5Cu) ? kHighs : 0;
  }
  for (; i < v.size(); ++i) {
    const auto c = static_cast<unsigned char>(v[i]);
    highs |= c;
    if (c < 0x20 || c == '"' || c == '\\') escapes = kHighs;
  }
  return {escapes != 0, (highs & kHighs) != 0};
}

}  // namespace

void append_json_string(std::string& out, std::string_view v) {
  out += '"';
  const TextTraits t = traits_of(v);
  if (!t.escapes && (!t.beyond_ascii || is_valid_utf8(v))) {
    out.append(v);
  } else if (is_valid_utf8(v)) {
    append_escaped_valid(out, v);
  } else {
    append_escaped_valid(out, to_utf8_lossy(v));
  }
  out += '"';
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_member_.empty()) {
    if (has_member_.back()) out_ += ',';
    has_member_.back() = true;
  }
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  has_member_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_ += '}';
  has_member_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  has_member_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_ += ']';
  has_member_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += ':';
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::u64(uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

JsonWriter& JsonWriter::i64(int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

JsonWriter& JsonWriter::f64(double v) {
  before_value();
  if (!std::isfinite(v)) {
    out_ += "null";  // JSON has no spelling for these; records never carry them
    return *this;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view v) {
  before_value();
  append_json_string(out_, v);
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

}  // namespace dravo
