#pragma once
// Unicode lower-case mapping of UTF-8 texts for the value listing's search:
// the root locale's full mapping (not any language's), as ICU's
// ucasemap_utf8ToLower gives it, into one reused buffer.

#include <string>
#include <string_view>

struct UCaseMap;

namespace dravo {

class LowerCase {
 public:
  LowerCase();
  LowerCase(const LowerCase&) = delete;
  LowerCase& operator=(const LowerCase&) = delete;
  ~LowerCase();

  // The lower-case form of `text`, valid until the next call. Texts that
  // ICU cannot map (not UTF-8, or too long for its int32_t lengths), and
  // every text when ICU is not available, have only ASCII letters lowered.
  std::string_view operator()(std::string_view text);

 private:
  std::string_view ascii(std::string_view text);
  std::string_view icu(std::string_view text);

  UCaseMap* map_ = nullptr;
  std::string buffer_;
};

}  // namespace dravo
