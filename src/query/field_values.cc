// The distinct values of one field, for the value pickers, narrowed by a
// search that ignores letter case in every script.

#include <unicode/ucasemap.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/text.h"
#include "query/query.h"
#include "qvd/value_display.h"

namespace dravo {

namespace {

inline constexpr uint64_t kMaxListedValues = 500;
inline constexpr std::string_view kNullKey = "null";
inline constexpr std::string_view kNullLabel = "(пусто / NULL)";

// Unicode lower-case mapping of UTF-8 texts (the root locale's, not any
// language's), into one reused buffer. ASCII, the common case, is mapped
// here; anything else goes through ICU, whose mapping may change a text's
// length ("İ" becomes "i" and a combining dot).
class LowerCase {
 public:
  LowerCase() {
    UErrorCode error = U_ZERO_ERROR;
    map_ = ucasemap_open("", U_FOLD_CASE_DEFAULT, &error);
    if (U_FAILURE(error)) map_ = nullptr;
  }
  LowerCase(const LowerCase&) = delete;
  LowerCase& operator=(const LowerCase&) = delete;
  ~LowerCase() {
    if (map_ != nullptr) ucasemap_close(map_);
  }

  // Valid until the next call.
  std::string_view operator()(std::string_view text) {
    // ICU counts in int32_t and a lower-case text may grow to three times
    // its length; beyond that, and without ICU, only ASCII letters change.
    if (is_ascii(text) || map_ == nullptr || text.size() > INT32_MAX / 3) return ascii(text);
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

 private:
  std::string_view ascii(std::string_view text) {
    if (buffer_.size() < text.size()) buffer_.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      buffer_[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return std::string_view(buffer_.data(), text.size());
  }

  UCaseMap* map_ = nullptr;
  std::string buffer_;
};

// The display text that the value's cell shows, without building the cell.
std::string_view label_of(const SymbolValue& value, std::string& scratch) {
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
                                         std::string_view search, uint64_t limit) {
  auto guard = slot.lock();
  if (!guard) return fail(std::move(guard.error()));
  if (!**guard) return fail("Сначала откройте QVD-файл");
  OpenDocument& doc = ***guard;
  if (Status unchanged = check_document_unchanged(fs, doc); !unchanged) return fail(std::move(unchanged.error()));
  if (Status loaded = load_field_symbols(fs, doc, field_index); !loaded) return fail(std::move(loaded.error()));
  const auto cached = doc.symbol_cache.find(field_index);
  if (cached == doc.symbol_cache.end()) {
    return fail("Не удалось получить значения поля с индексом " + std::to_string(field_index));
  }
  const SymbolList& symbols = cached->second;
  const bool nullable = doc.header.fields[static_cast<size_t>(field_index)].Bias < 0;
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
    if (!offer(label_of(value, scratch), [&] { return symbol_value_key(value); })) break;
  }
  return page;
}

}  // namespace dravo
