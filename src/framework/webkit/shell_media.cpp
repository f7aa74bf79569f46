// The media player's reads (media_message.h): a range of a film or a
// recording, answered to the page's process as a sealed memory file.

#include <gio/gunixfdlist.h>

#include "base/diag.h"
#include "framework/webkit/media_answer.h"
#include "framework/webkit/media_message.h"
#include "framework/webkit/sealed_text.h"
#include "framework/webkit/shell_impl.h"

namespace quarl::framework::webkit {

void WebkitShell::Impl::answer_media_message(WebKitWebView* from, WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  const char* page = webkit_web_view_get_uri(from);
  SchemeResponse response{.status = 403};
  // Only the application's own page reads its films and recordings.
  if (app && !ending && from == view && page != nullptr && app->is_local(page) &&
      parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE(MEDIA_PARAMETERS))) {
    const char* uri = nullptr;
    const char* range = nullptr;
    g_variant_get(parameters, "(&s&s)", &uri, &range);
    response = answer_media(*app, options.media_schemes, uri, range);
  }
  const std::string content_range(response.headers.get("Content-Range").value_or(""));
  GUnixFDList* fds = nullptr;
  if (!response.body.empty()) {
    auto fd = seal_text(response.body);
    if (fd) {
      fds = g_unix_fd_list_new_from_array(&*fd, 1);  // takes the descriptor
    } else {
      diag("a media read could not be handed over: " + fd.error());
      response.status = 500;
    }
  }
  GVariant* reply = g_variant_new(MEDIA_REPLY_PARAMETERS, static_cast<guint32>(response.status),
                                  content_range.c_str());
  webkit_user_message_send_reply(message,
                                 webkit_user_message_new_with_fd_list(MEDIA_MESSAGE, reply, fds));
  if (fds != nullptr) g_object_unref(fds);
}

}  // namespace quarl::framework::webkit
