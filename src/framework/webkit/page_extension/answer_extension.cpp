// The window's module in the page's process: takes the large answers the
// window sends as sealed memory files (answer_message.h) and hands each to
// the bridge's waiting call, so the answer crosses between the processes as
// one descriptor instead of a copied script argument.
//
// The module parses the text itself, in place in the mapped file, and hands
// the bridge the value: no copy of the text is made in this process but the
// engine's own one on its way into the parse, and no script string of it,
// which would cost another before the bridge's own parse.
//
// It acts only on its own message name with well-formed parameters and one
// descriptor, and only in the main world of a page whose origin is the
// caller's; the bridge's own table of waiting calls decides the rest, as it
// does for the script road.
//
// It also gives the page's media player its source for films and
// recordings (media_source.h).
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/webkit/answer_message.h"
#include "framework/webkit/media_message.h"
#include "framework/webkit/page_extension/media_source.h"
#include "framework/webkit/sealed_text.h"

namespace {

using namespace quarl::framework::webkit;

// Whether the bridge of the page's main world took the JSON `text` (a NUL
// follows it: sealed_text.h) as call `number`'s answer. Read through the
// page's global object: location and __quarlAnswer are properties a page
// can neither shadow nor replace.
bool hand_over(WebKitWebPage* page, std::uint64_t number, const char* origin,
               std::string_view text) {
  // The parse reads a C string: a NUL inside would cut the text short.
  if (std::strlen(text.data()) != text.size()) return false;
  // Marked deprecated for a future of frames in other processes, with no
  // replacement yet; the bridge lives in the top frame, which is here.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (frame == nullptr) return false;
  JSCContext* js = webkit_frame_get_js_context(frame);
  if (js == nullptr) return false;
  bool taken = false;
  JSCValue* location = jsc_context_get_value(js, "location");
  JSCValue* own =
      jsc_value_is_object(location) ? jsc_value_object_get_property(location, "origin") : nullptr;
  char* actual = own != nullptr && jsc_value_is_string(own) ? jsc_value_to_string(own) : nullptr;
  if (actual != nullptr && std::strcmp(actual, origin) == 0) {
    JSCValue* answer = jsc_context_get_value(js, "__quarlAnswer");
    // Text that is no JSON makes no value; the script road then carries
    // it, and the bridge's own parse answers the call with its error.
    JSCValue* value =
        jsc_value_is_function(answer) ? jsc_value_new_from_json(js, text.data()) : nullptr;
    if (jsc_context_get_exception(js) != nullptr) {
      jsc_context_clear_exception(js);
    } else if (value != nullptr) {
      JSCValue* arguments[] = {jsc_value_new_number(js, static_cast<double>(number)), value,
                               jsc_value_new_boolean(js, TRUE)};
      JSCValue* result = jsc_value_function_callv(answer, 3, arguments);
      taken = result != nullptr && jsc_value_is_boolean(result) && jsc_value_to_boolean(result);
      if (result != nullptr) g_object_unref(result);
      g_object_unref(arguments[0]);
      g_object_unref(arguments[2]);
      if (jsc_context_get_exception(js) != nullptr) {
        jsc_context_clear_exception(js);
        taken = false;
      }
    }
    if (value != nullptr) g_object_unref(value);
    g_object_unref(answer);
  }
  g_free(actual);
  if (own != nullptr) g_object_unref(own);
  g_object_unref(location);
  g_object_unref(js);
  return taken;
}

// `kept` holds the mapped answer until the caller has replied: unmapping a
// large one takes a while, and the window waits for the reply.
bool take(WebKitWebPage* page, WebKitUserMessage* message, SealedView& kept) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (parameters == nullptr ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(ANSWER_PARAMETERS)) || fds == nullptr ||
      g_unix_fd_list_get_length(fds) != 1)
    return false;
  guint64 number = 0;
  const char* origin = nullptr;
  g_variant_get(parameters, "(t&s)", &number, &origin);
  if (origin == nullptr || *origin == '\0') return false;
  const int fd = g_unix_fd_list_get(fds, 0, nullptr);  // a duplicate, ours to close
  if (fd < 0) return false;
  auto view = map_sealed(fd);
  close(fd);
  if (!view) return false;
  kept = std::move(*view);
  return hand_over(page, number, origin, kept.text());
}

gboolean received(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (name == nullptr || std::strcmp(name, ANSWER_MESSAGE) != 0) return FALSE;
  SealedView kept;
  const bool taken = take(page, message, kept);
  webkit_user_message_send_reply(
      message, webkit_user_message_new(ANSWER_MESSAGE, g_variant_new_boolean(taken)));
  return TRUE;
}

// The media schemes' names the window gave (media_message.h); none when
// the data is missing or of another type.
std::vector<std::string> media_schemes_of(const GVariant* data) {
  auto* value = const_cast<GVariant*>(data);
  std::vector<std::string> names;
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE(MEDIA_SCHEMES_DATA)))
    return names;
  gsize count = 0;
  const gchar** strings = g_variant_get_strv(value, &count);
  for (gsize i = 0; i < count; ++i) names.emplace_back(strings[i]);
  g_free(strings);
  return names;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  // Before the page's player looks for a source of a film's address.
  register_media_source(media_schemes_of(data));
  g_signal_connect(extension, "page-created",
                   G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     g_signal_connect(page, "user-message-received", G_CALLBACK(received), nullptr);
                     media_source_use_page(page);
                   }),
                   nullptr);
}
