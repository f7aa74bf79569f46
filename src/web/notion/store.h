#pragma once
// The kept Notion account, "notion.json" in the application-data folder:
// the compact JSON of `Account`, protected for this user (protect/), written
// whole and 0600. A plain JSON file is still read; the next save replaces it
// with the protected form. Every command reads the file afresh.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/protect/protector.h"
#include "files/files.h"
#include "process/paths.h"
#include "web/notion/account.h"

namespace quarl::notion {

inline constexpr std::string_view ACCOUNT_FILE = "notion.json";

// The account in a file's bytes: unprotected (or plain), then exactly one
// `Account`. None when it cannot be unprotected or read, or when the access
// token is empty unless `empty_token_ok`.
std::optional<Account> read_account(const protect::Protector* protector, std::string_view bytes,
                                    bool empty_token_ok = false);

// Where the account is kept: the application-data folder holds the file,
// the config folder this user's key; either may be the resolver's
// sentence instead. The file and the key go through `files`.
struct AccountPlace {
  files::Files& files;
  paths::Resolved data;
  paths::Resolved config;
};

// The kept account; none for a missing, unreadable, unprotectable or
// invalid file, or when no data folder can be found. Never writes.
std::optional<Account> load_account(const AccountPlace& place);

// Writes the account, all six members, protected and whole. Failures: the
// resolver's sentence, "cannot make {folder}: {error}", "cannot write the
// Notion account: {cause}".
std::expected<void, std::string> save_account(const AccountPlace& place, const Account& account);

}  // namespace quarl::notion
