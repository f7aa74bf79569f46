#pragma once
// The four Notion commands: the account's view, signing in and out, and
// the proxied call with one renewal of the sign-in on a 401.

#include <expected>
#include <string>

#include "framework/app.h"
#include "web/notion/account.h"
#include "web/notion/request.h"

namespace quarl::notion {

AccountView notion_account(const framework::App& app);
std::expected<AccountView, std::string> notion_save_account(const framework::App& app,
                                                            Account account);
std::expected<void, std::string> notion_disconnect(const framework::App& app);
std::expected<NotionAnswer, std::string> notion_request(const framework::App& app, Request request);

}  // namespace quarl::notion
