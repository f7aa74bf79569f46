/*
 * Copies an engine request into plain values, and wraps a plain response in the engine's objects
 * to finish that request. The body's string is moved, not copied, on its way out: bytes_of() ties
 * its life to a GBytes, which the stream and then the response keep alive.
 */
#include "framework/webkit/scheme_io.h"

#include <utility>

namespace quarl::framework::webkit {

SchemeRequest read_request(WebKitURISchemeRequest* request) {
  SchemeRequest out;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  out.method = method ? method : "GET";
  out.uri = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    // A C callback can capture nothing, so the headers to fill travel as its data pointer.
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          static_cast<Headers*>(data)->add(name, value);
        },
        &out.headers);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    char buffer[16384];
    while (true) {
      gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0) break;
      out.body.append(buffer, static_cast<std::size_t>(n));
    }
    g_object_unref(body);
  }
  return out;
}

GBytes* bytes_of(std::string&& body) {
  // Moved to the heap before its data pointer is taken, since a short string keeps its characters
  // inside the object itself. The free function deletes it with the last reference.
  auto* held = new std::string(std::move(body));
  return g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer s) { delete static_cast<std::string*>(s); }, held);
}

void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
  // Read before the body is moved away on the next line.
  const auto size = static_cast<gint64>(response.body.size());
  GBytes* bytes = bytes_of(std::move(response.body));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference, so ours can go; the same holds for the stream once the
  // response has it.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* out = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(out, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers.fields()) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (auto type = response.headers.get("Content-Type")) {
    webkit_uri_scheme_response_set_content_type(out, std::string(*type).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(out, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, out);
  g_object_unref(out);
}

}  // namespace quarl::framework::webkit
