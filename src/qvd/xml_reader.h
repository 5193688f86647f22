#pragma once
// The one XML reading of QVD headers, shared by every reader of header
// elements. It reports elements only: each start tag, and each end tag
// with the element's text and its parent's name. Attributes, comments,
// processing instructions, the XML declaration and any document type
// declaration are skipped; an empty-element tag (<X/>) is not reported at
// all.
//
// Text: character data between two pieces of markup forms one run, which
// loses its leading and trailing space, tab, CR and LF (a run of nothing
// else vanishes); CDATA sections are kept as they stand. The five
// predefined entities and character references are resolved; no other
// entity is ever expanded. An element's text is what gathered since its
// start tag or its last child's end tag, whichever came later.
//
// The text is always read as UTF-8, whatever its declaration says; a
// leading byte-order mark is skipped. A text that ends with elements still
// open is read up to its end: the elements that closed are reported, the
// open ones are not.

#include <cstddef>
#include <string_view>

#include "base/result.h"

namespace dravo {

class XmlVisitor {
 public:
  virtual void start_element(std::string_view name) = 0;
  // `parent` is empty for the root element. A failure stops the reading
  // and becomes its result unchanged.
  virtual Status end_element(std::string_view name, std::string_view parent,
                             std::string_view text) = 0;

 protected:
  ~XmlVisitor() = default;
};

// Elements may nest this deep. The XML library spends about 150 bytes per
// open element, so without a bound a 16 MiB header of "<a>" would cost
// nearly a gigabyte; real headers nest five or six levels.
inline constexpr size_t kMaxXmlDepth = 10'000;

// Reads `text` in one pass. Failures, each reason in Russian and followed
// by " (строка L, столбец C)":
//  "Некорректный XML-заголовок QVD: {reason}" for malformed XML;
//  "Некорректный текст XML-заголовка: {reason}" for an entity that is not
//    defined (or not expandable) or a malformed character reference;
//  "CDATA в заголовке QVD не является UTF-8";
//  or the visitor's own failure.
// A text without any element (empty, or only a declaration or comments)
// is read successfully and reports nothing.
Status read_xml(std::string_view text, XmlVisitor& visitor);

}  // namespace dravo
