// The page's calls on the internal scheme (ipc.h), handed to the
// application, and the three roads their answers take back: the call's
// own response, a sealed memory file to the page's extension, or a script.

#include <gio/gunixfdlist.h>

#include <string_view>
#include <utility>

#include "base/diag.h"
#include "framework/webkit/answer_message.h"
#include "framework/webkit/bridge.h"
#include "framework/webkit/ipc.h"
#include "framework/webkit/scheme_io.h"
#include "framework/webkit/sealed_text.h"
#include "framework/webkit/shell_impl.h"

namespace quarl::framework::webkit {

namespace {

// A large answer goes first to the page's process as a sealed memory
// file, for the extension there to hand to the bridge (answer_message.h);
// when that is not done, for whatever reason, by script as below.
struct MessageAnswer {
  std::weak_ptr<WebkitShell::Impl> self;
  std::uint64_t id;
  std::uint64_t number;
  std::string origin;
  std::string json;
};

// A large answer goes into the page as the argument of a script, one
// message instead of thousands of body pieces; the call's response follows
// once the bridge has taken it. Should the script fail (the page went
// away, or is not the bridge's), the answer takes the response after all.
struct ScriptAnswer {
  std::weak_ptr<WebkitShell::Impl> self;
  std::uint64_t id;
  GBytes* text;  // the JSON text and a NUL, as the script's argument holds it
  ~ScriptAnswer() { g_bytes_unref(text); }
};

constexpr std::string_view PLUGIN_PREFIX = "plugin:";

}  // namespace

void WebkitShell::Impl::handle_call(WebKitURISchemeRequest* request) {
  SchemeRequest req = read_request(request);
  if (req.method == "OPTIONS") return finish(request, preflight_response());
  auto call = read_page_call(req);
  if (!call) return finish(request, call.error());
  if (!app || ending)
    return finish(request, answer_response(std::unexpected(dropped_text(call->command))));

  const std::uint64_t id = next_pending++;
  pending.emplace(id, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  InvokeCall invoke;
  invoke.command = call->command;
  invoke.payload = std::move(call->payload);
  invoke.headers = std::move(req.headers);
  invoke.caller = std::move(call->caller);
  invoke.caller.window = options.window.label;
  invoke.caller.webview = options.window.label;
  std::weak_ptr<Impl> weak = weak_from_this();
  // The page's origin as the engine sent it, without the "/" added.
  std::string origin = invoke.caller.url.empty()
                           ? std::string()
                           : invoke.caller.url.substr(0, invoke.caller.url.size() - 1);
  invoke.reply = Reply(call->command, [weak, id, number = call->number,
                                       origin = std::move(origin)](Answer answer) mutable {
    auto self = weak.lock();
    if (!self) return;
    const bool by_script = number && !origin.empty() && answer &&
                           answer->size() >= SCRIPT_ANSWER_MIN && fits_script(*answer);
    // Sealed where the answer was made: writing hundreds of megabytes into
    // the memory file takes longer than a frame, which the loop must not.
    auto sealed = std::make_shared<SealedFd>();
    if (by_script) {
      if (auto fd = seal_text(*answer)) {
        sealed->fd = *fd;
      } else {
        sealed->failure = fd.error();
      }
    }
    auto deliver = [weak, id, number, by_script, sealed, origin = std::move(origin),
                    answer = std::move(answer)]() mutable {
      auto s = weak.lock();
      if (!s) return;
      if (by_script)
        return s->answer_by_message(id, *number, origin, std::move(*answer), std::move(*sealed));
      s->answer(id, answer_response(std::move(answer)));
    };
    if (std::this_thread::get_id() == self->loop_thread) {
      deliver();
    } else {
      self->post(std::move(deliver));
    }
  });
  // A plugin's call may need the toolkit and answers at once: it stays on
  // the loop. The page's own commands go to the command thread, in order.
  if (invoke.command.starts_with(PLUGIN_PREFIX)) return app->invoke(std::move(invoke));
  commands->submit(
      [app = *app, invoke = std::move(invoke)]() mutable { app.invoke(std::move(invoke)); });
}

void WebkitShell::Impl::answer(std::uint64_t id, SchemeResponse response) {
  auto it = pending.find(id);
  if (it == pending.end()) return;  // the loop has ended
  WebKitURISchemeRequest* request = it->second;
  pending.erase(it);
  finish(request, std::move(response));
  g_object_unref(request);
}

void WebkitShell::Impl::answer_by_message(std::uint64_t id, std::uint64_t number,
                                          const std::string& origin, std::string json,
                                          SealedFd sealed) {
  if (!pending.contains(id)) return;  // the loop has ended
  if (view == nullptr || !extension_there)
    return answer_by_script(id, answer_script(number, origin), std::move(json));
  if (sealed.fd < 0) {
    diag("a large answer goes by script: " + sealed.failure);
    return answer_by_script(id, answer_script(number, origin), std::move(json));
  }
  const int fd = std::exchange(sealed.fd, -1);
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      ANSWER_MESSAGE, g_variant_new(ANSWER_PARAMETERS, number, origin.c_str()), fds);
  g_object_unref(fds);
  auto* waiting = new MessageAnswer{weak_from_this(), id, number, origin, std::move(json)};
  webkit_web_view_send_message_to_page(
      view, message, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<MessageAnswer> sent(static_cast<MessageAnswer*>(data));
        GError* error = nullptr;
        WebKitUserMessage* reply =
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
        GVariant* taken = reply != nullptr ? webkit_user_message_get_parameters(reply) : nullptr;
        const bool delivered = taken != nullptr &&
                               g_variant_is_of_type(taken, G_VARIANT_TYPE_BOOLEAN) &&
                               g_variant_get_boolean(taken);
        auto self = sent->self.lock();
        if (self && !delivered) {
          if (error != nullptr && g_error_matches(error, WEBKIT_USER_MESSAGE_ERROR,
                                                  WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE)) {
            // No extension in the page's process: large answers go by
            // script from now on.
            diag("the page's extension is not there; large answers go by script");
            self->extension_there = false;
          } else {
            // The page went on elsewhere, or its process went away.
            diag(std::string("a large answer goes by script: ") +
                 (error != nullptr ? error->message : "the page did not take it"));
          }
        }
        if (reply != nullptr) g_object_unref(reply);
        if (error != nullptr) g_error_free(error);
        if (!self) return;
        if (delivered) return self->answer(sent->id, delivered_response());
        self->answer_by_script(sent->id, answer_script(sent->number, sent->origin),
                               std::move(sent->json));
      },
      waiting);
}

void WebkitShell::Impl::answer_by_script(std::uint64_t id, const std::string& body,
                                         std::string json) {
  if (!pending.contains(id)) return;  // the loop has ended
  if (view == nullptr) return answer(id, answer_response(std::move(json)));
  json.push_back('\0');
  GBytes* text = bytes_of(std::move(json));
  // Trusted: fits_script() checked that the text is UTF-8 with no NUL.
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "text",
                              g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, text, TRUE));
  auto* pending_answer = new ScriptAnswer{weak_from_this(), id, text};
  // Held here whether or not the engine sinks it, and let go once handed over.
  GVariant* argument = g_variant_ref_sink(g_variant_dict_end(&arguments));
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), argument, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ScriptAnswer> sent(static_cast<ScriptAnswer*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        const bool taken =
            value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value) != FALSE;
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) g_error_free(error);
        auto self = sent->self.lock();
        if (!self) return;
        if (taken) return self->answer(sent->id, delivered_response());
        gsize size = 0;
        const auto* bytes = static_cast<const char*>(g_bytes_get_data(sent->text, &size));
        self->answer(sent->id, answer_response(std::string(bytes, size - 1)));
      },
      pending_answer);
  g_variant_unref(argument);
}

}  // namespace quarl::framework::webkit
