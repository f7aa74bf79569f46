/*
 * Implements the commands the page calls, joining the account store to the HTTP calls. A proxied
 * request passes its route and method checks first, then loads the account, sends the call, and on
 * a 401 may renew the sign-in, save it and send the call once more. Nothing is cached between
 * commands: the account is read from its file each time it is needed.
 */
#include "web/notion/commands.h"

#include <algorithm>

#include "base/echo.h"
#include "files/ops.h"
#include "files/files.h"
#include "web/notion/call.h"
#include "web/notion/route.h"
#include "web/notion/settings.h"
#include "web/notion/store.h"

namespace quarl::notion {

namespace {

// Changes only the bytes a to z, so "patch" becomes "PATCH" and the result doesn't depend on the
// locale.
std::string upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

AccountView notion_account(files::Files& files, paths::Resolved data, paths::Resolved config) {
  // A missing account and one that can't be read or unsealed both show as not connected.
  return AccountView::of(load_account({files, std::move(data), std::move(config)}));
}

std::expected<AccountView, std::string> notion_save_account(files::Files& files,
                                                            paths::Resolved data,
                                                            paths::Resolved config,
                                                            Account account) {
  // Checked before any file is touched, so a sign-in without a token leaves an earlier account in
  // place.
  if (account.access_token.empty()) {
    return std::unexpected(std::string("Notion didn't give Quarl an access token."));
  }
  const AccountPlace place{files, std::move(data), std::move(config)};
  if (auto saved = save_account(place, account); !saved) return std::unexpected(saved.error());
  // The names can be moved out only now, after save_account has written them.
  return AccountView{true, std::move(account.workspace_name), std::move(account.workspace_icon)};
}

std::expected<void, std::string> notion_disconnect(files::Files& files, paths::Resolved data) {
  // Without a data directory no account could have been loaded or saved, so there is nothing to
  // forget and signing out succeeds.
  if (!data) return {};
  if (auto removed = files::remove_if_present(files, *data / ACCOUNT_FILE); !removed) {
    return std::unexpected("cannot forget the Notion account: " + removed.error().text);
  }
  return {};
}

std::expected<NotionAnswer, std::string> notion_request(const Settings& settings,
                                                        files::Files& files, clock::Clock& clock,
                                                        framework::Runtime& runtime,
                                                        paths::Resolved data,
                                                        paths::Resolved config, Request request) {
  // Only the verdict is used here; call builds the address itself. Checking before the account is
  // loaded means a refused route is reported as such even when nobody is signed in.
  if (!address(settings.api_base, request.path)) {
    return std::unexpected("Quarl doesn't call Notion's " + base::echoed(request.path) + " route.");
  }
  const std::string method = upper_ascii(request.method);
  if (std::ranges::find(METHODS, method) == METHODS.end()) {
    return std::unexpected("Quarl doesn't send " + base::echoed(method) + " to Notion.");
  }
  const AccountPlace place{files, std::move(data), std::move(config)};
  auto account = load_account(place);
  if (!account) return std::unexpected(std::string("Quarl isn't signed in to Notion."));

  auto client = make_client(settings, clock);
  if (!client)
    return std::unexpected("cannot make an HTTP client: " + http::describe(client.error()));
  // A call under way at exit ends at once rather than holding the exit.
  const http::StopCheck stop = [&runtime] { return runtime.shutting_down(); };

  auto first = call(*client, settings, method, request, account->access_token, stop);
  // A call that got no answer is not retried; only a 401 leads to a renewal.
  if (!first) return first;
  if (first->status != 401 || !account->refresh_token) return first;

  auto renewed = renew(*client, settings, *account->refresh_token, stop);
  // When the renewal fails, the page gets the original 401 with Notion's own body.
  if (!renewed) return first;
  // Starting from the kept account preserves the bot and workspace fields; only tokens are taken
  // from the renewal.
  Account next = std::move(*account);
  next.access_token = std::move(renewed->access_token);
  // A renewal may bring no new refresh token, and the old one then stays in use.
  if (renewed->refresh_token) next.refresh_token = std::move(renewed->refresh_token);
  // Saved before the second call, so the new tokens are kept even if that call fails. If saving
  // fails, the second call isn't made.
  if (auto saved = save_account(place, next); !saved) return std::unexpected(saved.error());
  // This answer is final, even another 401, so a request causes at most one renewal.
  return call(*client, settings, method, request, next.access_token, stop);
}

}  // namespace quarl::notion
