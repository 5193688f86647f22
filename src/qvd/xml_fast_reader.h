#pragma once
// The two readings behind read_xml, apart so that tests and benchmarks can
// hold one against the other. Nothing else should call them.
//
// Headers are plain: a declaration, elements without attributes, text with
// the odd reference. The fast reading takes exactly such texts in one
// validating pass and reports them in a second; anything else, and every
// error, it leaves to the XML library so that messages and positions stay
// the library's own.

#include <optional>
#include <string_view>

#include "qvd/xml_reader.h"

namespace dravo {

// Reads `text` as read_xml does when the whole text is in the plain subset:
// an optional strict declaration (version 1.0, an encoding name, standalone,
// in that order), elements with ASCII names and no attributes, character
// data that is valid XML text, the five predefined entities and character
// references, white space around the root. The visitor hears nothing unless
// the whole text was accepted; the result is then the reading's own (a
// visitor failure ends it). Nothing (std::nullopt) when the text is outside
// the subset or malformed.
std::optional<Status> read_xml_fast(std::string_view text, XmlVisitor& visitor);

// The reading through the XML library, for any text.
Status read_xml_expat(std::string_view text, XmlVisitor& visitor);

}  // namespace dravo
