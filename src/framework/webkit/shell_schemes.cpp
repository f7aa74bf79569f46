// The window's URI schemes: the page's own, the internal one of the page's
// calls, and the application's, each registered on the web context as
// secure and CORS-enabled.

#include <utility>

#include "framework/webkit/ipc.h"
#include "framework/webkit/page_scheme.h"
#include "framework/webkit/scheme_io.h"
#include "framework/webkit/shell_impl.h"

namespace quarl::framework::webkit {

namespace {

// One is allocated for each registered scheme and freed by the context through the destroy
// callback. `self` is a plain pointer and keeps no shell alive, so the shell has to outlast the
// requests.
struct SchemeData {
  WebkitShell::Impl* self;
  std::string name;
};

}  // namespace

void WebkitShell::Impl::serve(const std::string& scheme, WebKitURISchemeRequest* request) {
  SchemeRequest req = read_request(request);
  if (!app) return finish(request, SchemeResponse{.status = 503});
  if (scheme == PAGE_SCHEME) return finish(request, serve_page(app->assets(), req));
  bool answered = false;
  // The callback holds this function's locals by reference, so a handler has to answer before
  // app->serve() returns. A second answer is dropped, because the request is already finished.
  app->serve(scheme, req, [&](SchemeResponse response) {
    if (answered) return;
    answered = true;
    finish(request, std::move(response));
  });
  // A handler that returned without answering would otherwise leave the page waiting.
  if (!answered) finish(request, SchemeResponse{.status = 500});
}

void WebkitShell::Impl::register_scheme(WebKitSecurityManager* security, const std::string& name) {
  auto* data = new SchemeData{this, name};
  webkit_web_context_register_uri_scheme(
      context, name.c_str(),
      [](WebKitURISchemeRequest* request, gpointer user_data) {
        auto* d = static_cast<SchemeData*>(user_data);
        // handle_call() may keep the request pending and answer later, while serve() finishes it
        // before returning.
        if (d->name == IPC_SCHEME) {
          d->self->handle_call(request);
        } else {
          d->self->serve(d->name, request);
        }
      },
      data, [](gpointer user_data) { delete static_cast<SchemeData*>(user_data); });
  webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
}

}  // namespace quarl::framework::webkit
