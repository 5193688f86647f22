#pragma once
// Decoding of command arguments from the call's JSON object.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "commands/records.h"

namespace dravo {

using Json = nlohmann::json;

// Each decoder fails with the reason only; ArgReader adds the argument.
Result<uint64_t> decode_u64(const Json& v);
Result<std::string> decode_text(const Json& v);
Result<bool> decode_bool(const Json& v);
Result<std::vector<uint64_t>> decode_u64_list(const Json& v);
Result<ValueFilter> decode_value_filter(const Json& v);
Result<SortKey> decode_sort_key(const Json& v);
Result<QueryRequest> decode_query_request(const Json& v);
// {separator?, bom?}: ";" and true when left out.
Result<CsvOptions> decode_csv_options(const Json& v);

// Takes a command's arguments one by one, in the command's order. The first
// argument that is missing or does not decode gives the bridge message.
class ArgReader {
 public:
  ArgReader(std::string_view command, const Json& args) : command_(command), args_(args) {}

  // An argument that may be left out (or given as null).
  template <class T>
  Result<std::optional<T>> take_optional(std::string_view key, Result<T> (*decode)(const Json&)) const {
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) return std::optional<T>();
    Result<T> r = decode(*v);
    if (!r) return fail(invalid_message(key, r.error()));
    return std::optional<T>(std::move(*r));
  }

  template <class T>
  Result<T> take(std::string_view key, Result<T> (*decode)(const Json&)) const {
    const Json* v = find(key);
    if (v == nullptr) return fail(missing_message(key));
    Result<T> r = decode(*v);
    if (!r) return fail(invalid_message(key, r.error()));
    return r;
  }

 private:
  const Json* find(std::string_view key) const;
  std::string missing_message(std::string_view key) const;
  std::string invalid_message(std::string_view key, std::string_view reason) const;

  std::string_view command_;
  const Json& args_;
};

}  // namespace dravo
