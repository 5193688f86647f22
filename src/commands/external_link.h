#pragma once
// Opening web links in the user's default browser.

#include <string>
#include <string_view>

#include "base/result.h"

namespace dravo {

inline constexpr const char* kBadLinkMessage = "Можно открыть только корректную ссылку http:// или https://";

// The link to hand on: `url` without white space at its ends, accepted only
// as an http or https link without control characters.
Result<std::string> check_external_url(std::string_view url);

inline constexpr const char* kNotExportedMessage = "Показать в папке можно только файл, только что выгруженный программой";

// Starts `opener` (the desktop's default handler, which shows a folder in
// the file manager) with the folder that holds `file` as its one argument.
// The caller has checked that the program itself wrote `file`.
Status open_containing_folder(const std::string& file, const std::string& opener);

// Checks `url` and starts `opener` (the desktop's default URL handler) with
// the link as its one argument. Does not wait for the browser.
Status open_external_url(std::string_view url, const std::string& opener);

}  // namespace dravo
