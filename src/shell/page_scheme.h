#pragma once
// Serves the embedded page from the dravo:// scheme, under its content
// security policy. Nothing else is ever loaded into the web view.

#include <webkit2/webkit2.h>

#include <cstddef>
#include <string>

namespace dravo::shell {

inline constexpr const char* kPageScheme = "dravo";
inline constexpr const char* kPageOrigin = "dravo://app/";
inline constexpr const char* kPageUrl = "dravo://app/index.html";
// Where the page's files live in the embedded resources.
inline constexpr const char* kPageResourceRoot = "/com/dravo/desktop/ui";

// Only the page's own files: script, styles and images from its origin
// (inline data images and inline styles too), no network at all.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'self'; font-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void register_page_scheme(WebKitWebContext* context);

// Answers of more than this many bytes go to the page as a response of the
// scheme instead of a script value: a string handed to the script engine
// is converted and copied several times on the way, seconds for the tens
// of megabytes of a header with tens of thousands of fields, while the
// page reads a response straight into its JSON parser. The response costs
// a round trip of its own, though: a page of 250 rows × 20 fields (some
// 80 KiB) came 4 ms sooner as a script value, one of 1,000 rows (330 KiB)
// 5 ms later, so the line lies between them.
inline constexpr size_t kParkedAnswerMinBytes = 128 * 1024;

// Keeps `json_text` for one read at dravo://app/answer/{id} and gives the
// id, which is random. An answer not read within a minute is dropped.
// Main thread only.
std::string park_answer(std::string json_text);

// Whether `uri` is a page of the application.
bool is_page_uri(const char* uri);

}  // namespace dravo::shell
