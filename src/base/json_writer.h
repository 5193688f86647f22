#pragma once
// A small streaming JSON writer: answers are written straight from their
// records into one text, without a document tree in between.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dravo {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // The key of the next member; the value follows with one of the calls below.
  JsonWriter& key(std::string_view name);

  JsonWriter& null();
  JsonWriter& boolean(bool v);
  JsonWriter& u64(uint64_t v);
  JsonWriter& i64(int64_t v);
  // The shortest form that reads back as the same double. Must be finite.
  JsonWriter& f64(double v);
  // Any bytes; invalid UTF-8 is written as U+FFFD so the output stays valid JSON.
  JsonWriter& string(std::string_view v);
  // A complete JSON text, written as it stands.
  JsonWriter& raw(std::string_view json);

 private:
  void before_value();

  std::string& out_;
  // One entry per open container: whether it already holds a member.
  std::vector<bool> has_member_;
  bool after_key_ = false;
};

// `v` as one JSON string literal, quotes included.
void append_json_string(std::string& out, std::string_view v);

}  // namespace dravo
