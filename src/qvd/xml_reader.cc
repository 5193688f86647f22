#include "qvd/xml_reader.h"

#include <expat.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "qvd/xml_fast_reader.h"

namespace dravo {

namespace {

constexpr std::string_view kSyntaxPrefix = "Некорректный XML-заголовок QVD";
constexpr std::string_view kTextPrefix = "Некорректный текст XML-заголовка";

// The library's reasons, said in the interface's language. Codes that the
// reading cannot meet (namespaces, suspension, external parsing) share the
// last line.
std::string reason(XML_Error code) {
  switch (code) {
    case XML_ERROR_NO_MEMORY: return "недостаточно памяти";
    case XML_ERROR_SYNTAX: return "синтаксическая ошибка";
    case XML_ERROR_NO_ELEMENTS: return "не найдено ни одного элемента";
    case XML_ERROR_INVALID_TOKEN: return "недопустимый знак или разметка";
    case XML_ERROR_UNCLOSED_TOKEN: return "разметка оборвана";
    case XML_ERROR_PARTIAL_CHAR: return "неполный знак UTF-8";
    case XML_ERROR_TAG_MISMATCH: return "закрывающий тег не соответствует открытому";
    case XML_ERROR_DUPLICATE_ATTRIBUTE: return "атрибут повторяется";
    case XML_ERROR_JUNK_AFTER_DOC_ELEMENT: return "текст после корневого элемента";
    case XML_ERROR_PARAM_ENTITY_REF: return "недопустимая ссылка на параметрическую сущность";
    case XML_ERROR_UNDEFINED_ENTITY: return "неизвестная сущность";
    case XML_ERROR_RECURSIVE_ENTITY_REF: return "сущность ссылается сама на себя";
    case XML_ERROR_ASYNC_ENTITY: return "сущность разорвана разметкой";
    case XML_ERROR_BAD_CHAR_REF: return "ссылка на недопустимый номер знака";
    case XML_ERROR_BINARY_ENTITY_REF: return "ссылка на двоичную сущность";
    case XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF: return "ссылка на внешнюю сущность в атрибуте";
    case XML_ERROR_MISPLACED_XML_PI: return "XML-объявление не в начале текста";
    case XML_ERROR_UNKNOWN_ENCODING: return "неизвестная кодировка";
    case XML_ERROR_INCORRECT_ENCODING: return "кодировка не совпадает с объявленной";
    case XML_ERROR_UNCLOSED_CDATA_SECTION: return "секция CDATA не закрыта";
    case XML_ERROR_NOT_STANDALONE: return "документ зависит от внешних объявлений";
    case XML_ERROR_ENTITY_DECLARED_IN_PE: return "сущность объявлена в параметрической сущности";
    case XML_ERROR_INCOMPLETE_PE: return "параметрическая сущность не завершена";
    case XML_ERROR_XML_DECL: return "некорректное XML-объявление";
    case XML_ERROR_TEXT_DECL: return "некорректное текстовое объявление";
    case XML_ERROR_PUBLICID: return "недопустимый знак в публичном идентификаторе";
    case XML_ERROR_AMPLIFICATION_LIMIT_BREACH: return "подстановка сущностей превысила допустимый объём";
    default: return "ошибка разбора XML с кодом " + std::to_string(static_cast<int>(code));
  }
}

// The library salts its hash tables against texts made to collide; left to
// itself it asks the system for a salt on every reading. One secret salt
// for the whole process protects as well and spares that call per header.
unsigned long process_hash_salt() {
  static const unsigned long salt = [] {
    std::random_device source;
    const unsigned long drawn = (static_cast<unsigned long>(source()) << 32) ^ source();
    return drawn != 0 ? drawn : 1;  // 0 would mean "none given"
  }();
  return salt;
}

class Reader {
 public:
  Reader(std::string_view input, XmlVisitor& visitor) : input_(input), visitor_(visitor) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
  }

  Status run();

 private:
  static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char** attributes);
  static void XMLCALL on_end(void* self, const XML_Char* name);
  static void XMLCALL on_text(void* self, const XML_Char* s, int len);
  static void XMLCALL on_cdata_start(void* self);
  static void XMLCALL on_cdata_end(void* self);
  static void XMLCALL on_other(void* self, const XML_Char* s, int len);

  void start(std::string_view name);
  void end();
  void other_markup(std::string_view markup);
  void flush_run();
  void stop(std::string_view prefix, std::string_view error);
  std::string position() const;
  Status translate_error(XML_Error code) const;
  bool reference_starts_before(size_t at) const;

  std::string_view input_;
  XmlVisitor& visitor_;
  XML_Parser parser_ = nullptr;

  // The open elements: their names back to back in one string, so that
  // deep nesting costs a few bytes per level rather than one allocation.
  std::string names_;
  std::vector<size_t> name_starts_;

  std::string text_;  // the current element's text so far
  std::string run_;   // character data since the last markup, untrimmed
  bool in_cdata_ = false;
  size_t cdata_start_ = 0;
  bool skip_next_end_ = false;  // the start of an empty-element tag was just seen
  bool saw_element_ = false;
  std::optional<std::string> failure_;
};

Status Reader::run() {
  // Naming UTF-8 here overrides whatever the XML declaration says.
  parser_ = XML_ParserCreate("UTF-8");
  if (parser_ == nullptr) return fail(kSyntaxPrefix, reason(XML_ERROR_NO_MEMORY));
  XML_SetHashSalt(parser_, process_hash_salt());
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, on_start, on_end);
  XML_SetCharacterDataHandler(parser_, on_text);
  XML_SetCdataSectionHandler(parser_, on_cdata_start, on_cdata_end);
  // A default handler that does not expand: a reference to an entity
  // declared in the document, or to one that a document with an external
  // DTD may leave undeclared, reaches us unexpanded, as does every other
  // piece of markup, which ends the current text run.
  XML_SetDefaultHandler(parser_, on_other);
  // Nothing outside the text is ever loaded (the library's default, made plain).
  XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);

  // One pass over the whole text. Feeding smaller slices would spare the
  // library's copy of the text, but this library version rescans a token
  // that spans slices from its start on every slice, so one huge tag or
  // comment would cost time quadratic in its size. Only a text beyond the
  // int range that XML_Parse counts in goes in (1 GiB) slices.
  constexpr size_t kSlice = size_t{1} << 30;
  size_t pos = 0;
  XML_Status status = XML_STATUS_OK;
  do {
    const size_t n = std::min(kSlice, input_.size() - pos);
    const bool last = pos + n == input_.size();
    status = XML_Parse(parser_, input_.data() + pos, static_cast<int>(n), last);
    pos += n;
  } while (status == XML_STATUS_OK && pos < input_.size());

  if (failure_) return fail(std::move(*failure_));
  if (status == XML_STATUS_OK) return {};
  return translate_error(XML_GetErrorCode(parser_));
}

void Reader::start(std::string_view name) {
  saw_element_ = true;
  const XML_Index at = XML_GetCurrentByteIndex(parser_);
  const int count = XML_GetCurrentByteCount(parser_);
  // The tag's own bytes tell <X/> from <X>: expat reports both alike.
  if (at >= 0 && count >= 2 && static_cast<size_t>(at) + static_cast<size_t>(count) <= input_.size() &&
      input_[static_cast<size_t>(at) + static_cast<size_t>(count) - 2] == '/') {
    flush_run();
    skip_next_end_ = true;
    return;
  }
  if (name_starts_.size() >= kMaxXmlDepth) {
    stop(kSyntaxPrefix, "элементы вложены глубже " + std::to_string(kMaxXmlDepth) + " уровней");
    return;
  }
  name_starts_.push_back(names_.size());
  names_.append(name);
  run_.clear();
  text_.clear();
  visitor_.start_element(name);
}

void Reader::end() {
  if (skip_next_end_) {
    skip_next_end_ = false;
    return;
  }
  flush_run();
  const size_t top = name_starts_.back();
  const std::string_view name = std::string_view(names_).substr(top);
  std::string_view parent;
  if (name_starts_.size() >= 2) {
    const size_t below = name_starts_[name_starts_.size() - 2];
    parent = std::string_view(names_).substr(below, top - below);
  }
  if (Status s = visitor_.end_element(name, parent, text_); !s) {
    failure_ = std::move(s.error());
    XML_StopParser(parser_, XML_FALSE);
    return;
  }
  text_.clear();
  names_.resize(top);
  name_starts_.pop_back();
}

void Reader::other_markup(std::string_view markup) {
  // Inside an element the only markup that starts with '&' is a reference
  // to an entity that we will not expand.
  if (!name_starts_.empty() && !markup.empty() && markup.front() == '&') {
    stop(kTextPrefix, reason(XML_ERROR_UNDEFINED_ENTITY));
    return;
  }
  flush_run();
}

void Reader::flush_run() {
  text_.append(trim_xml_space(run_));
  run_.clear();
}

void Reader::stop(std::string_view prefix, std::string_view error) {
  std::string m(prefix);
  m.append(": ").append(error).append(position());
  failure_ = std::move(m);
  XML_StopParser(parser_, XML_FALSE);
}

std::string Reader::position() const {
  return " (строка " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ", столбец " +
         std::to_string(XML_GetCurrentColumnNumber(parser_) + 1) + ")";
}

// True when the bytes just before `at` (or `at` itself) are the start of
// an entity or character reference: expat reports a malformed reference
// at its offending byte, not at its '&'.
bool Reader::reference_starts_before(size_t at) const {
  if (at < input_.size() && input_[at] == '&') return true;
  auto in_reference = [](unsigned char c) {
    return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c == '#' || c == '_' || c == ':' || c == '.' || c == '-';
  };
  for (size_t i = std::min(at, input_.size()); i-- > 0;) {
    const auto c = static_cast<unsigned char>(input_[i]);
    if (c == '&') return true;
    if (!in_reference(c)) return false;
  }
  return false;
}

Status Reader::translate_error(XML_Error code) const {
  // A text without any element has nothing to report, which is not an error
  // of the reading; what it lacks is for the caller to judge.
  if (code == XML_ERROR_NO_ELEMENTS && !saw_element_) return {};
  // Whatever stands between the closed root and the NUL byte is trailing
  // text of the header, not a reason to refuse the file.
  if (code == XML_ERROR_JUNK_AFTER_DOC_ELEMENT) return {};
  // A text that ends with elements still open (a header cut short) keeps
  // what closed before its end: the open elements are never reported, so
  // a field that was opened and never closed is dropped by the reader of
  // the header.
  if (!name_starts_.empty() && (code == XML_ERROR_NO_ELEMENTS || code == XML_ERROR_UNCLOSED_TOKEN ||
                                code == XML_ERROR_UNCLOSED_CDATA_SECTION)) {
    return {};
  }

  const XML_Index index = XML_GetCurrentByteIndex(parser_);
  const size_t at = index < 0 ? input_.size() : static_cast<size_t>(index);
  if ((code == XML_ERROR_INVALID_TOKEN || code == XML_ERROR_PARTIAL_CHAR) && in_cdata_) {
    const size_t bad = first_invalid_utf8(input_.substr(cdata_start_));
    if (bad != std::string_view::npos && cdata_start_ + bad == at) {
      return fail("CDATA в заголовке QVD не является UTF-8");
    }
  }

  std::string_view prefix = kSyntaxPrefix;
  switch (code) {
    // References that cannot become text.
    case XML_ERROR_UNDEFINED_ENTITY:
    case XML_ERROR_BAD_CHAR_REF:
    case XML_ERROR_BINARY_ENTITY_REF:
    case XML_ERROR_RECURSIVE_ENTITY_REF:
    case XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF:
    case XML_ERROR_ENTITY_DECLARED_IN_PE:
      prefix = kTextPrefix;
      break;
    case XML_ERROR_INVALID_TOKEN:
      if (reference_starts_before(at)) prefix = kTextPrefix;
      break;
    default:
      break;
  }
  std::string error(reason(code));
  error.append(position());
  return fail(prefix, error);
}

void XMLCALL Reader::on_start(void* self, const XML_Char* name, const XML_Char**) {
  auto* r = static_cast<Reader*>(self);
  if (!r->failure_) r->start(name);
}

void XMLCALL Reader::on_end(void* self, const XML_Char*) {
  auto* r = static_cast<Reader*>(self);
  if (!r->failure_) r->end();
}

void XMLCALL Reader::on_text(void* self, const XML_Char* s, int len) {
  auto* r = static_cast<Reader*>(self);
  if (r->failure_) return;
  (r->in_cdata_ ? r->text_ : r->run_).append(s, static_cast<size_t>(len));
}

void XMLCALL Reader::on_cdata_start(void* self) {
  auto* r = static_cast<Reader*>(self);
  if (r->failure_) return;
  r->flush_run();
  r->in_cdata_ = true;
  r->cdata_start_ = static_cast<size_t>(std::max<XML_Index>(0, XML_GetCurrentByteIndex(r->parser_)));
}

void XMLCALL Reader::on_cdata_end(void* self) { static_cast<Reader*>(self)->in_cdata_ = false; }

void XMLCALL Reader::on_other(void* self, const XML_Char* s, int len) {
  auto* r = static_cast<Reader*>(self);
  if (!r->failure_) r->other_markup(std::string_view(s, static_cast<size_t>(len)));
}

}  // namespace

Status read_xml_expat(std::string_view text, XmlVisitor& visitor) {
  Reader reader(text, visitor);
  return reader.run();
}

namespace {

// Passes on all but the first `skip` calls: those the visitor has heard
// already from the plain reading.
class AfterFirstCalls final : public XmlVisitor {
 public:
  AfterFirstCalls(XmlVisitor& visitor, size_t skip) : visitor_(visitor), skip_(skip) {}

  void start_element(std::string_view name) override {
    if (skip_ > 0) {
      --skip_;
      return;
    }
    visitor_.start_element(name);
  }
  Status end_element(std::string_view name, std::string_view parent, std::string_view text) override {
    if (skip_ > 0) {
      --skip_;
      return {};
    }
    return visitor_.end_element(name, parent, text);
  }

 private:
  XmlVisitor& visitor_;
  size_t skip_;
};

}  // namespace

Status read_xml(std::string_view text, XmlVisitor& visitor) {
  // The library's parser costs more to set up than a plain header costs to
  // read; it reads what the plain reading declines, errors included. It
  // reports the same elements up to where the plain reading stopped, so
  // the visitor hears only what follows.
  size_t heard = 0;
  if (std::optional<Status> fast = read_xml_fast(text, visitor, heard)) return std::move(*fast);
  if (heard == 0) return read_xml_expat(text, visitor);
  AfterFirstCalls rest(visitor, heard);
  return read_xml_expat(text, rest);
}

}  // namespace dravo
