#pragma once
// Serves the embedded page from the dravo:// scheme, under its content
// security policy. Nothing else is ever loaded into the web view.

#include <webkit2/webkit2.h>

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

// Whether `uri` is a page of the application.
bool is_page_uri(const char* uri);

}  // namespace dravo::shell
