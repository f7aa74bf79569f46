#pragma once
// The four Notion commands: the account's view, signing in and out, and
// the proxied call with one renewal of the sign-in on a 401.

#include <expected>
#include <string>

#include "clock/clock.h"
#include "files/files.h"
#include "framework/runtime.h"
#include "process/paths.h"
#include "web/notion/account.h"
#include "web/notion/request.h"
#include "web/notion/settings.h"

namespace quarl::notion {

// `data` holds "notion.json", `config` this user's key (store.h).
AccountView notion_account(files::Files& files, paths::Resolved data, paths::Resolved config);
std::expected<AccountView, std::string> notion_save_account(files::Files& files,
                                                            paths::Resolved data,
                                                            paths::Resolved config,
                                                            Account account);
std::expected<void, std::string> notion_disconnect(files::Files& files, paths::Resolved data);
// A call under way when `runtime` shuts down ends at once.
std::expected<NotionAnswer, std::string> notion_request(const Settings& settings,
                                                        files::Files& files, clock::Clock& clock,
                                                        framework::Runtime& runtime,
                                                        paths::Resolved data,
                                                        paths::Resolved config, Request request);

}  // namespace quarl::notion
