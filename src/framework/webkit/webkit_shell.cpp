/*
 * Forwards the shell's public calls to a shared Impl, which holds the window, the view, the
 * application and the loop's state. quit() and fail() post their work to the loop, while close(),
 * deliver() and the accessors touch that state directly and so belong on the loop's thread.
 * attach() has to come before the window is created, because its schemes and scripts are taken
 * from the application.
 */
#include "framework/webkit/webkit_shell.h"

#include <utility>

#include "framework/webkit/bridge.h"
#include "framework/webkit/page_scheme.h"
#include "framework/webkit/shell_impl.h"

namespace quarl::framework::webkit {

WebkitShell::WebkitShell(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}
WebkitShell::~WebkitShell() = default;

int WebkitShell::run(Job ready) { return impl_->run(std::move(ready)); }

void WebkitShell::quit(int code) {
  // The queued job holds only a weak pointer: it does not prolong the Impl's life, and does
  // nothing if that has gone.
  std::weak_ptr<Impl> weak = impl_;
  impl_->post([weak, code] {
    if (auto self = weak.lock()) self->end(code);
  });
}

void WebkitShell::fail(int code, std::string sentence) {
  std::weak_ptr<Impl> weak = impl_;
  impl_->post([weak, code, sentence = std::move(sentence)] {
    if (auto self = weak.lock()) self->fail(code, sentence);
  });
}

bool WebkitShell::post(Job job) { return impl_->post(std::move(job)); }

void WebkitShell::deliver(const Event& event) {
  Impl& s = *impl_;
  // An event that comes before the view or the application is there is dropped, not kept for
  // later.
  if (s.view == nullptr || !s.app) return;
  // Only the application's own page hears its events; a page from
  // elsewhere that the view was sent to does not.
  const char* uri = webkit_web_view_get_uri(s.view);
  if (uri == nullptr || !s.app->is_local(uri)) return;
  const std::string script = event_script(event);
  webkit_web_view_evaluate_javascript(s.view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::string WebkitShell::page_origin() const { return std::string(PAGE_ORIGIN); }

void WebkitShell::attach(const App& app) { impl_->app = app; }
const WebkitShell::Options& WebkitShell::options() const { return impl_->options; }
bool WebkitShell::automation() const { return impl_->automation; }
GtkWindow* WebkitShell::window() const { return impl_->window; }
WebKitWebView* WebkitShell::web_view() const { return impl_->view; }
bool WebkitShell::on_loop_thread() const {
  return std::this_thread::get_id() == impl_->loop_thread;
}
void WebkitShell::close(int code) { impl_->end(code); }

std::uint64_t WebkitShell::at_end(std::function<void()> cancel) {
  // Ids count upwards and are not reused, so a late forget() cannot remove another caller's entry.
  const std::uint64_t id = impl_->next_ender++;
  impl_->enders.emplace(id, std::move(cancel));
  return id;
}

void WebkitShell::forget(std::uint64_t id) { impl_->enders.erase(id); }

}  // namespace quarl::framework::webkit
