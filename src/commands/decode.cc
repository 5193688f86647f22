/*
 * Turns JSON values into typed request records, or into a text saying what was wrong with the
 * value. The record decoders build on the scalar ones and stop at the first failure, so a partly
 * filled record is not returned. On its way out a reason picks up the places it passed through,
 * innermost first. The ArgReader helpers at the end look an argument up and wrap such a reason
 * with the argument and command names.
 */
#include "commands/decode.h"

namespace dravo {

namespace {

// What was found instead, in the words a JSON decoder uses.
std::string describe(const Json& v) {
  // Scalars are shown with their value, containers only by their sort, which keeps a large array
  // or object out of the message. dump() puts a string in quotes and prints a float in its own
  // form, so 2.5e2 is reported as 250.0.
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unexpected value";
  }
}

std::unexpected<std::string> wrong_type(const Json& v, std::string_view expected) {
  return fail("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

// The pointer refers into the object itself, so it is good only while that object lives unchanged.
// A member given as null is found like any other; whether null counts as left out is up to the
// caller.
const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A failure inside a record names where it happened.
std::unexpected<std::string> within(std::string_view where, const std::string& reason) {
  // Nested calls append from the inside out: a null in a filter's values ends as "... at values[0]
  // at valueFilters[0]".
  return fail(reason + " at " + std::string(where));
}

}  // namespace

Result<uint64_t> decode_u64(const Json& v) {
  // is_number_integer is also true for unsigned values, so this test must come first:
  // 18446744073709551615 read as int64_t would turn negative and be refused.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<int64_t>();
    if (i >= 0) return static_cast<uint64_t>(i);  // written as -0
    return fail("invalid value: integer `" + v.dump() + "`, expected u64");
  }
  // Floats end here even when they are whole, such as 250.0. So does an integer too large for 64
  // bits, which the parser has already made a float.
  return wrong_type(v, "u64");
}

Result<bool> decode_bool(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return wrong_type(v, "a boolean");
}

Result<std::string> decode_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return wrong_type(v, "a string");
}

Result<std::vector<uint64_t>> decode_u64_list(const Json& v) {
  if (!v.is_array()) return wrong_type(v, "a sequence");
  std::vector<uint64_t> out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    auto n = decode_u64(v[i]);
    if (!n) return within("[" + std::to_string(i) + "]", n.error());
    out.push_back(*n);
  }
  return out;
}

// All three members are required and are checked in the order fieldIndex, mode, values, so with
// several faults the first in that order is reported. Null is not the same as missing here: it
// reaches the decoder and fails as a wrong type. Any string is accepted as mode, and unknown
// members are ignored.
Result<ValueFilter> decode_value_filter(const Json& v) {
  if (!v.is_object()) return wrong_type(v, "struct ValueFilter");
  ValueFilter f;
  const Json* field_index = member(v, "fieldIndex");
  if (field_index == nullptr) return fail("missing field `fieldIndex`");
  auto index = decode_u64(*field_index);
  if (!index) return within("fieldIndex", index.error());
  f.field_index = *index;

  const Json* mode = member(v, "mode");
  if (mode == nullptr) return fail("missing field `mode`");
  auto mode_text = decode_text(*mode);
  if (!mode_text) return within("mode", mode_text.error());
  f.mode = std::move(*mode_text);

  const Json* values = member(v, "values");
  if (values == nullptr) return fail("missing field `values`");
  // wrong_type gives a finished failure, so its text is taken out again to have the place added.
  if (!values->is_array()) return within("values", wrong_type(*values, "a sequence").error());
  f.values.reserve(values->size());
  for (size_t i = 0; i < values->size(); ++i) {
    auto text = decode_text((*values)[i]);
    if (!text) return within("values[" + std::to_string(i) + "]", text.error());
    f.values.push_back(std::move(*text));
  }
  return f;
}

Result<QueryRequest> decode_query_request(const Json& v) {
  if (!v.is_object()) return wrong_type(v, "struct QueryRequest");
  QueryRequest r;
  if (const Json* limit = member(v, "rowLimit"); limit != nullptr && !limit->is_null()) {
    auto n = decode_u64(*limit);
    if (!n) return within("rowLimit", n.error());
    r.row_limit = *n;
  }
  // Unlike rowLimit and sort, a null here is not taken as left out; it fails with "invalid type:
  // null, expected a sequence at valueFilters".
  if (const Json* filters = member(v, "valueFilters"); filters != nullptr) {
    if (!filters->is_array()) return within("valueFilters", wrong_type(*filters, "a sequence").error());
    r.value_filters.reserve(filters->size());
    for (size_t i = 0; i < filters->size(); ++i) {
      auto f = decode_value_filter((*filters)[i]);
      if (!f) return within("valueFilters[" + std::to_string(i) + "]", f.error());
      r.value_filters.push_back(std::move(*f));
    }
  }
  if (const Json* sort = member(v, "sort"); sort != nullptr && !sort->is_null()) {
    if (!sort->is_array()) return within("sort", wrong_type(*sort, "a sequence").error());
    for (size_t i = 0; i < sort->size(); ++i) {
      auto k = decode_sort_key((*sort)[i]);
      if (!k) return within("sort[" + std::to_string(i) + "]", k.error());
      r.sort.push_back(*k);
    }
  }
  return r;
}

Result<SortKey> decode_sort_key(const Json& v) {
  if (!v.is_object()) return wrong_type(v, "struct SortKey");
  SortKey k;
  const Json* field_index = member(v, "fieldIndex");
  if (field_index == nullptr) return fail("missing field `fieldIndex`");
  auto index = decode_u64(*field_index);
  if (!index) return within("fieldIndex", index.error());
  k.field_index = *index;
  if (const Json* descending = member(v, "descending"); descending != nullptr && !descending->is_null()) {
    auto d = decode_bool(*descending);
    if (!d) return within("descending", d.error());
    k.descending = *d;
  }
  return k;
}

Result<CsvOptions> decode_csv_options(const Json& v) {
  if (!v.is_object()) return wrong_type(v, "struct CsvOptions");
  CsvOptions o;
  if (const Json* sep = member(v, "separator"); sep != nullptr && !sep->is_null()) {
    auto text = decode_text(*sep);
    if (!text) return within("separator", text.error());
    // Comparing the whole text also refuses empty and longer strings, which is what makes taking
    // the first character below valid.
    if (*text != ";" && *text != "," && *text != "\t") {
      return within("separator", "invalid value: string " + sep->dump() + R"(, expected one of ";", ",", "\t")");
    }
    o.separator = (*text)[0];
  }
  if (const Json* bom = member(v, "bom"); bom != nullptr && !bom->is_null()) {
    if (!bom->is_boolean()) return within("bom", wrong_type(*bom, "a boolean").error());
    o.bom = bom->get<bool>();
  }
  return o;
}

const Json* ArgReader::find(std::string_view key) const {
  // Arguments that are not an object count as having no members, so a required argument is then
  // reported as missing and an optional one comes out empty.
  if (!args_.is_object()) return nullptr;
  return member(args_, key);
}

std::string ArgReader::missing_message(std::string_view key) const {
  std::string m = "invalid args `";
  m.append(key).append("` for command `").append(command_).append("`: command ");
  m.append(command_).append(" missing required key ").append(key);
  return m;
}

std::string ArgReader::invalid_message(std::string_view key, std::string_view reason) const {
  std::string m = "invalid args `";
  m.append(key).append("` for command `").append(command_).append("`: ").append(reason);
  return m;
}

}  // namespace dravo
