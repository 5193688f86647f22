#pragma once
// The two readings behind read_xml, apart so that tests and benchmarks can
// hold one against the other. Nothing else should call them.
//
// Headers are plain: a declaration, elements without attributes, text with
// the odd reference. The fast reading takes exactly such texts, checking
// and reporting in one pass; anything else, and every error, it leaves to
// the XML library so that messages and positions stay the library's own.

#include <cstddef>
#include <optional>
#include <string_view>

#include "qvd/xml_reader.h"

namespace dravo {

// Reads `text` as read_xml does while it stays in the plain subset: an
// optional strict declaration (version 1.0, an encoding name, standalone,
// in that order), elements with ASCII names and no attributes, character
// data that is valid XML text, the five predefined entities and character
// references, white space around the root. The visitor is told of each
// element as the reading passes it; the result is the reading's own (a
// visitor failure ends it). Nothing (std::nullopt) when the text leaves
// the subset or is malformed: `calls` then counts the visitor's calls so
// far, which are the first calls the library's reading of the same text
// makes, in the same order and with the same arguments.
std::optional<Status> read_xml_fast(std::string_view text, XmlVisitor& visitor, size_t& calls);

// The reading through the XML library, for any text.
Status read_xml_expat(std::string_view text, XmlVisitor& visitor);

}  // namespace dravo
