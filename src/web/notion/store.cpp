/*
 * Keeps the account in one file, sealed with a key found through the config directory. Saving
 * serializes, seals and then writes; loading reverses this and gives no account on any failure.
 * read_account is also used on renewal answers, which come as plain JSON without a protector.
 */
#include "web/notion/store.h"

#include "files/files.h"
#include "files/ops.h"
#include "json/json.h"

namespace quarl::notion {

namespace {

std::optional<protect::Protector> protector_of(const AccountPlace& place) {
  if (!place.config) return std::nullopt;
  return protect::Protector(*place.config, place.files);
}

}  // namespace

std::optional<Account> read_account(const protect::Protector* protector, std::string_view bytes,
                                    bool empty_token_ok) {
  std::string plain;
  // Bytes without the marker are read as plain JSON, so an unsealed file still loads.
  if (bytes.starts_with(protect::MAGIC)) {
    if (!protector) return std::nullopt;
    auto opened = protector->unprotect(ACCOUNT_FILE, bytes);
    if (!opened) return std::nullopt;
    plain = std::move(opened->bytes);
    // `bytes` now views `plain`, which is declared outside this block so that it outlives the
    // parsing below.
    bytes = plain;
  }
  auto account = json::read_text<Account>(bytes);
  if (!account) return std::nullopt;
  if (account->access_token.empty() && !empty_token_ok) return std::nullopt;
  return std::move(*account);
}

std::optional<Account> load_account(const AccountPlace& place) {
  const paths::Resolved& dir = place.data;
  if (!dir) return std::nullopt;
  auto bytes = place.files.read(*dir / ACCOUNT_FILE);
  if (!bytes) return std::nullopt;
  auto protector = protector_of(place);
  // Without a config directory a plain file still loads, while a sealed one gives none.
  return read_account(protector ? &*protector : nullptr, *bytes);
}

std::expected<void, std::string> save_account(const AccountPlace& place, const Account& account) {
  const paths::Resolved& dir = place.data;
  if (!dir) return std::unexpected(dir.error());
  if (auto made = files::make_dirs(place.files, *dir); !made) {
    return std::unexpected("cannot make " + dir->string() + ": " + made.error().text);
  }
  const std::string plain = json::to_compact(account);
  const paths::Resolved& config = place.config;
  // No key means no write: the tokens are never stored unsealed as a fallback.
  if (!config) return std::unexpected("cannot write the Notion account: " + config.error());
  // The name given here must match the one read_account passes to unprotect.
  auto sealed = protect::Protector(*config, place.files).protect(ACCOUNT_FILE, plain);
  if (!sealed) return std::unexpected("cannot write the Notion account: " + sealed.error());
  // Mode 0600 lets only the file's owner read or write it.
  if (auto written = files::write_whole(place.files, *dir / ACCOUNT_FILE, *sealed, 0600);
      !written) {
    return std::unexpected("cannot write the Notion account: " + written.error().text);
  }
  return {};
}

}  // namespace quarl::notion
