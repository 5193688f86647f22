// The distinct values of one field, for the value pickers, narrowed by a
// search that ignores letter case in every script.

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/text.h"
#include "query/document_access.h"
#include "query/lower_case.h"
#include "query/query.h"
#include "query/symbol_loads.h"
#include "qvd/number_format.h"
#include "qvd/value_display.h"

namespace dravo {

namespace {

inline constexpr uint64_t kMaxListedValues = 500;
inline constexpr std::string_view kNullKey = "null";
inline constexpr std::string_view kNullLabel = "(пусто / NULL)";

// The display text that the value's cell shows, without building the cell.
std::string_view label_of(const SymbolValue& value, const DateTimeFormat* format, std::string& scratch) {
  if (auto text = formatted_number(format, value)) {
    scratch = std::move(*text);
    return scratch;
  }
  switch (value.kind) {
    case SymbolKind::Int: {
      char digits[16];
      const auto converted = std::to_chars(digits, digits + sizeof digits, value.integer);
      scratch.assign(digits, converted.ptr);
      return scratch;
    }
    case SymbolKind::Double:
      scratch = format_double_display(value.number);
      return scratch;
    case SymbolKind::Text:
    case SymbolKind::DualInt:
    case SymbolKind::DualDouble: return value.text;
  }
  return {};
}

}  // namespace

Result<FieldValuesPage> get_field_values(FileSystem& fs, DocumentSlot& slot, uint64_t field_index,
                                         std::string_view search, uint64_t limit, const StopCheck& stop,
                                         bool field_formats) {
  auto access = access_document(fs, slot);
  if (!access) return fail(std::move(access.error()));
  OpenDocument& doc = access->document;
  SymbolLoads loads(fs, doc, stop);
  const uint64_t fields[] = {field_index};
  if (Status loaded = loads.load(fields); !loaded) return fail(std::move(loaded.error()));
  loads.keep();
  const auto cached = doc.symbol_cache.find(field_index);
  if (cached == doc.symbol_cache.end()) {
    return fail("Не удалось получить значения поля с индексом " + std::to_string(field_index));
  }
  const SymbolList& symbols = cached->second.values;
  const QvdFieldHeader& field = doc.header.fields[static_cast<size_t>(field_index)];
  const bool nullable = field.Bias < 0;
  const std::optional<DateTimeFormat> format =
      field_formats ? DateTimeFormat::of(field.NumberFormat) : std::nullopt;
  const uint64_t most = limit == 0 ? 1 : std::min(limit, kMaxListedValues);

  LowerCase lower;
  const std::string needle(lower(trim_unicode_space(search)));

  FieldValuesPage page;
  std::unordered_set<std::string> listed;
  // Offers one candidate; false once the list is full and another
  // distinct value has shown that there is more.
  auto offer = [&](std::string_view label, auto&& make_key) {
    if (!needle.empty() && lower(label).find(needle) == std::string_view::npos) return true;
    std::string key = make_key();
    if (!listed.insert(key).second) return true;
    if (page.values.size() >= most) {
      page.has_more = true;
      return false;
    }
    page.values.push_back({std::move(key), std::string(label)});
    return true;
  };

  if (nullable && !offer(kNullLabel, [] { return std::string(kNullKey); })) return page;
  std::string scratch;
  for (size_t i = 0; i < symbols.size(); ++i) {
    const SymbolValue value = symbols[i];
    if (!offer(label_of(value, format ? &*format : nullptr, scratch), [&] { return symbol_value_key(value); })) break;
  }
  return page;
}

}  // namespace dravo
