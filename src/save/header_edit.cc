/*
 * Decides whether an edited header may be saved, and writes nothing itself. The text is first cut
 * after its last closing tag and given a fixed line end. The other two checks work against the
 * snapshot of the opened document: one compares the file's size and last-write time, the other
 * parses the normalised text again and goes through its layout, its numbers and its names in that
 * order. The first check that fails supplies the message.
 */
#include "save/header_edit.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "base/text.h"

namespace dravo {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kClosingTag = "</QvdTableHeader>";

// Decides by Unicode general category. The plain space returns early because it shares its
// category with look-alikes such as U+00A0, which must be shown escaped. Combining marks count as
// printable.
bool is_printable(UChar32 c) {
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// Fields are compared by position, so swapping two of them counts as a change even when each keeps
// its numbers. Names are not looked at.
bool same_structure(const SaveSnapshot& s, const QvdHeader& h) {
  if (h.NoOfRecords != s.NoOfRecords || h.Offset != s.Offset || h.Length != s.Length ||
      h.RecordByteSize != s.RecordByteSize || h.fields.size() != s.fields.size()) {
    return false;
  }
  // The field counts were found equal above, so `i` is a valid index into both lists.
  for (size_t i = 0; i < h.fields.size(); ++i) {
    const QvdFieldHeader& f = h.fields[i];
    // The values are given by position, so their order must match the members of SnapshotField.
    if (SnapshotField{f.Offset, f.Length, f.BitOffset, f.BitWidth, f.Bias, f.NoOfSymbols} != s.fields[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The limit applies to the text as received, byte-order marks included. The result can be two
// bytes longer than the limit, because CR LF is added after the check.
Result<std::string> prepare_header_text(std::string_view edited) {
  if (edited.size() > kEditedHeaderLimit) {
    return fail("XML-заголовок превышает безопасный предел " + std::to_string(kEditedHeaderLimit / (1024 * 1024)) +
                " МБ");
  }
  // The NUL ends the header in the file: one inside the text would cut it.
  if (edited.find('\0') != std::string_view::npos) return fail("XML-заголовок не может содержать нулевой байт");
  while (edited.starts_with(kByteOrderMark)) edited.remove_prefix(kByteOrderMark.size());
  // The last closing tag counts, so one quoted earlier in a comment does
  // not end the header early.
  const size_t at = edited.rfind(kClosingTag);
  if (at == std::string_view::npos) return fail("В XML отсутствует закрывающий тег QvdTableHeader");
  const size_t end = at + kClosingTag.size();
  const std::string_view tail = edited.substr(end);
  // The tail is dropped from the result, so it may hold only blank characters. If the last closing
  // tag stands inside a trailing comment, the tail is " -->" and the text is refused.
  if (!is_valid_utf8(tail) || !trim_unicode_space(tail).empty()) {
    return fail("После QvdTableHeader обнаружено постороннее содержимое");
  }
  std::string text;
  text.reserve(end + 2);
  text.append(edited.substr(0, end)).append("\r\n");
  return text;
}

Status check_source_unchanged(FileSystem& fs, const SaveSnapshot& snapshot) {
  auto info = fs.stat(snapshot.path);
  if (!info) return fail("Не удалось проверить исходный QVD", info.error());
  // A snapshot without a recorded time is refused: two absent times would otherwise compare equal
  // and leave only the size to decide.
  const bool same = info->size == snapshot.identity.file_size && snapshot.identity.modified.has_value() &&
                    info->modified == snapshot.identity.modified;
  if (!same) return fail(kSourceChangedMessage);
  return {};
}

Result<QvdHeader> verify_saved_header(const SaveSnapshot& snapshot, std::string_view header_text,
                                      uint64_t written_size) {
  auto header = parse_qvd_header(header_text);
  if (!header) return fail("Новый XML-заголовок не прошёл проверку QVD", header.error());
  // A text held in memory is far from 2^64 bytes: the sum cannot wrap.
  const uint64_t header_size = uint64_t{header_text.size()} + 1;
  if (Status s = validate_qvd_layout(*header, header_size, written_size); !s) return fail(std::move(s.error()));
  if (!same_structure(snapshot, *header)) {
    return fail("Изменены структурные метаданные QVD. Сохранение отменено, чтобы не повредить данные");
  }
  if (trim_unicode_space(header->TableName).empty()) return fail("Имя таблицы не может быть пустым");
  // Holds views into the strings of `header`, so the fields must not be modified while it is in
  // use. Comparison is by bytes: "Amount" and "amount" are different names.
  std::unordered_set<std::string_view> names;
  names.reserve(header->fields.size());
  for (const QvdFieldHeader& f : header->fields) {
    // Names are compared as trimmed; the text itself is written as edited.
    const std::string_view name = trim_unicode_space(f.FieldName);
    if (name.empty()) return fail("Имя поля не может быть пустым");
    if (!names.insert(name).second) {
      return fail("Имя поля " + quote_field_name(name) + " встречается несколько раз");
    }
  }
  return header;
}

std::string quote_field_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  // U8_NEXT works with 32-bit indexes, so a name is shown up to INT32_MAX bytes at most.
  const int32_t n = static_cast<int32_t>(std::min<size_t>(name.size(), INT32_MAX));
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    // Moves `i` past the whole character, so the bytes from `start` to `i` are its original
    // encoding. Ill-formed input gives a negative `c`.
    U8_NEXT(s, i, n, c);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0) {
      out += "\xEF\xBF\xBD";  // names come from valid UTF-8; a stray byte shows as U+FFFD
    } else if (!is_printable(c)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(name.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  out += '"';
  return out;
}

}  // namespace dravo
