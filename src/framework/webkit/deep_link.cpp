/*
 * Picks the links of configured schemes out of command lines and keeps them apart by origin: those
 * from the start stay readable through get_current, while those of a later launch go to listeners
 * as one JSON array. Links that arrive with nobody listening wait in early_ for the first
 * on_open_url call. One mutex guards all of this state, and listeners are called only after it is
 * released, so they may call back into this object.
 */
#include "framework/webkit/deep_link.h"

#include "framework/invoke.h"
#include "json/json.h"

namespace quarl::framework::webkit {
namespace {

// Folds only A to Z, so the result does not depend on the locale.
bool same_scheme(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

WindowDeepLink::WindowDeepLink(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

std::vector<std::string> WindowDeepLink::links_in(const std::vector<std::string>& args,
                                                  const std::vector<std::string>& schemes) {
  std::vector<std::string> links;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto colon = args[i].find(':');
    if (colon == std::string::npos || colon == 0) continue;
    const std::string_view scheme = std::string_view(args[i]).substr(0, colon);
    // With scheme "myapp", "MyApp:open" is kept in its original case; "/tmp/a:b" yields "/tmp/a"
    // and matches nothing. The break keeps a scheme listed twice from adding the link twice.
    for (const auto& s : schemes) {
      if (same_scheme(scheme, s)) {
        links.push_back(args[i]);
        break;
      }
    }
  }
  return links;
}

std::expected<std::optional<std::vector<std::string>>, std::string> WindowDeepLink::get_current() {
  std::lock_guard lock(mutex_);
  if (current_.empty()) return std::nullopt;
  return current_;
}

void WindowDeepLink::on_open_url(Listener listener) {
  std::vector<std::string> early;
  {
    std::lock_guard lock(mutex_);
    listeners_.push_back(listener);
    // Swapping under the same lock that registers the listener means no link is lost or delivered
    // twice between the two.
    early.swap(early_);
  }
  if (!early.empty()) listener(links_payload(early));
}

bool WindowDeepLink::handle(const App&, std::string_view command, InvokeCall& call) {
  if (command != "get_current") return false;
  auto current = get_current();
  call.reply.ok(current && *current ? links_payload(**current) : "null");
  return true;
}

void WindowDeepLink::opened_with(const std::vector<std::string>& args) {
  std::lock_guard lock(mutex_);
  current_ = links_in(args, schemes_);
}

void WindowDeepLink::arrived(const std::vector<std::string>& args) {
  auto links = links_in(args, schemes_);
  if (links.empty()) return;
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    if (listeners_.empty()) {
      early_.insert(early_.end(), links.begin(), links.end());
      return;
    }
    listeners = listeners_;
  }
  const std::string payload = links_payload(links);
  for (const auto& listener : listeners) listener(payload);
}

std::string links_payload(const std::vector<std::string>& links) { return json::to_compact(links); }

}  // namespace quarl::framework::webkit
