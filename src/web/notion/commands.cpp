#include "web/notion/commands.h"

#include <algorithm>

#include "base/echo.h"
#include "files/ops.h"
#include "files/files.h"
#include "web/notion/call.h"
#include "web/notion/route.h"
#include "web/notion/settings.h"
#include "web/notion/store.h"
#include "process/paths.h"

namespace quarl::notion {

namespace {

// The settings setup read at start; the built-in values when none were
// registered. The environment is never read here.
Settings settings_of(const framework::App& app) {
  if (const Settings* kept = app.state<Settings>()) return *kept;
  return Settings{};
}

std::string upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

AccountView notion_account(const framework::App& app) { return AccountView::of(load_account(app)); }

std::expected<AccountView, std::string> notion_save_account(const framework::App& app,
                                                            Account account) {
  if (account.access_token.empty()) {
    return std::unexpected(std::string("Notion didn't give Quarl an access token."));
  }
  if (auto saved = save_account(app, account); !saved) return std::unexpected(saved.error());
  return AccountView{true, std::move(account.workspace_name), std::move(account.workspace_icon)};
}

std::expected<void, std::string> notion_disconnect(const framework::App& app) {
  auto dir = paths::data_dir(app.path());
  if (!dir) return {};
  if (auto removed = files::remove_if_present(files::system(), *dir / ACCOUNT_FILE); !removed) {
    return std::unexpected("cannot forget the Notion account: " + removed.error().text);
  }
  return {};
}

std::expected<NotionAnswer, std::string> notion_request(const framework::App& app,
                                                        Request request) {
  const Settings settings = settings_of(app);
  if (!address(settings.api_base, request.path)) {
    return std::unexpected("Quarl doesn't call Notion's " + base::echoed(request.path) + " route.");
  }
  const std::string method = upper_ascii(request.method);
  if (std::ranges::find(METHODS, method) == METHODS.end()) {
    return std::unexpected("Quarl doesn't send " + base::echoed(method) + " to Notion.");
  }
  auto account = load_account(app);
  if (!account) return std::unexpected(std::string("Quarl isn't signed in to Notion."));

  auto client = make_client(settings);
  if (!client)
    return std::unexpected("cannot make an HTTP client: " + http::describe(client.error()));
  // A call under way at exit ends at once rather than holding the exit.
  const http::StopCheck stop = [&app] { return app.runtime().shutting_down(); };

  auto first = call(*client, settings, method, request, account->access_token, stop);
  if (!first) return first;
  if (first->status != 401 || !account->refresh_token) return first;

  auto renewed = renew(*client, settings, *account->refresh_token, stop);
  if (!renewed) return first;
  Account next = std::move(*account);
  next.access_token = std::move(renewed->access_token);
  if (renewed->refresh_token) next.refresh_token = std::move(renewed->refresh_token);
  if (auto saved = save_account(app, next); !saved) return std::unexpected(saved.error());
  return call(*client, settings, method, request, next.access_token, stop);
}

}  // namespace quarl::notion
