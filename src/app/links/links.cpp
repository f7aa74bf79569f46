#include "app/links/links.h"

#include <memory>
#include <mutex>

#include "base/mutex.h"
#include "framework/plugins.h"
#include "json/json.h"
#include "url/url.h"

namespace quarl::links {

std::optional<std::vector<std::string>> read_new_url(std::string_view payload) {
  auto addresses = json::read_text<std::vector<std::string>>(payload);
  if (!addresses) return std::nullopt;
  std::vector<std::string> links;
  links.reserve(addresses->size());
  for (const auto& address : *addresses) {
    auto link = url::normalize(address);
    if (!link) return std::nullopt;
    links.push_back(std::move(*link));
  }
  return links;
}

void receive(Waiting& waiting, const process::Emit& emit, std::vector<std::string> links) {
  if (links.empty()) return;
  {
    base::MutexLock lock(waiting.lock);
    waiting.links.insert(waiting.links.end(), std::make_move_iterator(links.begin()),
                         std::make_move_iterator(links.end()));
  }
  // Emitted after the lock is let go, so the page's handler may take the
  // links at once.
  (void)emit(std::string(LINK_EVENT), "null");
}

void install(const framework::App& app) {
  app.manage(std::make_shared<Waiting>());
  auto* plugin = app.plugin<framework::DeepLink>();
  if (plugin == nullptr) return;
  // The registry keeps the first of a type: the one the commands are given.
  Waiting& waiting = *app.state<Waiting>();
  const process::Emit emit = [app](std::string event, std::string payload_json) {
    return app.emit(std::move(event), std::move(payload_json));
  };

  if (auto current = plugin->get_current(); current && *current) {
    // The plugin hands over what the application was started with; only
    // the addresses among them are links.
    std::vector<std::string> links;
    for (const auto& address : **current) {
      if (auto link = url::normalize(address)) links.push_back(std::move(*link));
    }
    receive(waiting, emit, std::move(links));
  }
  plugin->on_open_url([&waiting, emit](const std::string& payload) {
    if (auto links = read_new_url(payload)) receive(waiting, emit, std::move(*links));
  });
}

std::vector<std::string> links_take(Waiting& waiting) {
  base::MutexLock lock(waiting.lock);
  return std::exchange(waiting.links, {});
}

}  // namespace quarl::links
