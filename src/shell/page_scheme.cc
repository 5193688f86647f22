/*
 * Answers the web view's requests for the page scheme from two stores: the embedded resources and
 * a map of parked answers. Once register_page_scheme has installed it, serve checks the origin,
 * sends /answer/ paths to serve_answer and looks up the rest as resources. Both routes end in the
 * stream form of respond, which sets the headers, or in fail_request. park_answer fills the map
 * that serve_answer and a timer empty; it has no lock, so parking and serving must share the main
 * thread.
 */
#include "shell/page_scheme.h"

#include <libsoup/soup.h>

#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <string>

namespace dravo::shell {

namespace {

// Matches the suffix by exact case, so "/A.PNG" goes out as octet-stream. Since respond adds
// nosniff, a script or style of a new kind needs its own line here before the page can use it.
const char* content_type_of(const std::string& path) {
  auto ends_with = [&](const char* suffix) {
    size_t n = std::strlen(suffix);
    // The size test comes first: for a path shorter than the suffix the subtraction would wrap
    // round.
    return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
  };
  if (ends_with(".html")) return "text/html";
  if (ends_with(".js")) return "text/javascript";
  if (ends_with(".css")) return "text/css";
  if (ends_with(".svg")) return "image/svg+xml";
  if (ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

void fail_request(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

constexpr std::string_view kAnswerPath = "/answer/";

// Answers waiting for the page to read them, by id.
std::map<std::string, std::unique_ptr<std::string>>& parked_answers() {
  // Never deleted, so nothing that runs late in process exit finds the map destroyed.
  static auto* answers = new std::map<std::string, std::unique_ptr<std::string>>();
  return *answers;
}

// `stream` is taken; `size` is -1 when not known.
void respond(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size, const char* type) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  // The headers replace the response's own, the content type included.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_set_content_type(headers, type, nullptr);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response keeps its own reference to the stream, which is read after this function has
  // returned.
  g_object_unref(response);
  g_object_unref(stream);
}

// Does not take `bytes`: the memory stream holds its own reference, and the caller still drops its
// one.
void respond(WebKitURISchemeRequest* request, GBytes* bytes, const char* type) {
  gsize size = 0;
  g_bytes_get_data(bytes, &size);
  respond(request, g_memory_input_stream_new_from_bytes(bytes), static_cast<gint64>(size), type);
}

// Hands a parked answer over once; the response owns its bytes from then on.
// WebKit reads a response in 8 KiB pieces, each a trip through both
// processes' main loops: a page of rows, gzipped on the way, takes a few
// pieces rather than dozens. The page's host script unpacks it.
void serve_answer(WebKitURISchemeRequest* request, const std::string& id) {
  auto& answers = parked_answers();
  auto it = answers.find(id);
  if (it == answers.end()) return fail_request(request, "not found");
  // Released before the erase, which would otherwise free the text that the bytes below point into
  // without copying.
  std::string* text = it->second.release();
  answers.erase(it);
  GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  GInputStream* plain = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  // Level 1 is zlib's fastest. Compression runs as the stream is read, so the packed length is not
  // known yet and -1 is passed on.
  GZlibCompressor* gzip = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 1);
  GInputStream* packed = g_converter_input_stream_new(plain, G_CONVERTER(gzip));
  g_object_unref(gzip);
  g_object_unref(plain);
  respond(request, packed, -1, "application/gzip");
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_page_uri(uri)) return fail_request(request, "not a page of the application");
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.starts_with(kAnswerPath)) return serve_answer(request, path.substr(kAnswerPath.size()));
  if (path.empty() || path == "/") path = "/index.html";
  if (path.find("..") != std::string::npos) return fail_request(request, "not found");

  // The root has no slash at its end and the path brings one: "/" becomes
  // "/com/dravo/desktop/ui/index.html".
  std::string resource = std::string(kPageResourceRoot) + path;
  GError* error = nullptr;
  GBytes* bytes = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  if (bytes == nullptr) {
    g_error_free(error);
    return fail_request(request, "not found");
  }
  respond(request, bytes, content_type_of(path));
  g_bytes_unref(bytes);
}

}  // namespace

std::string park_answer(std::string json_text) {
  gchar* uuid = g_uuid_string_random();
  std::string id = uuid;
  g_free(uuid);
  parked_answers().emplace(id, std::make_unique<std::string>(std::move(json_text)));
  // The timer has its own copy of the id and is not cancelled when the answer is read; it then
  // finds no such key and erases nothing.
  g_timeout_add_seconds_full(G_PRIORITY_LOW, 60, [](gpointer data) {
    parked_answers().erase(*static_cast<std::string*>(data));
    return G_SOURCE_REMOVE;
  }, new std::string(id), [](gpointer data) { delete static_cast<std::string*>(data); });
  return id;
}

bool is_page_uri(const char* uri) {
  return uri != nullptr && std::strncmp(uri, kPageOrigin, std::strlen(kPageOrigin)) == 0;
}

void register_page_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

}  // namespace dravo::shell
