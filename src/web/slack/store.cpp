/*
 * Moves the channel map between memory and its file. Reading goes from bytes through the
 * protector, when they carry its mark, to JSON; saving goes the other way and always protects.
 * Load failures become an empty map, while save failures become sentences. webhook_for builds on
 * the load and checks the address again before handing it out.
 */
#include "web/slack/store.h"

#include "files/ops.h"
#include "json/json.h"
#include "web/slack/rules.h"

namespace quarl::slack {

std::optional<Kept> read_channels(const protect::Protector* protector, std::string_view bytes) {
  std::string plain;
  if (bytes.starts_with(protect::MAGIC)) {
    if (!protector) return std::nullopt;
    auto opened = protector->unprotect(CHANNELS_FILE, bytes);
    if (!opened) return std::nullopt;
    plain = std::move(opened->bytes);
    // The view now points into `plain`, which is declared outside this block so that it lives
    // until the JSON is read.
    bytes = plain;
  }
  auto kept = json::read_text<Kept>(bytes);
  if (!kept) return std::nullopt;
  return std::move(*kept);
}

Kept load_channels(const ChannelFile& file) {
  auto bytes = file.files->read(file.path);
  if (!bytes) return {};
  auto kept = read_channels(file.protector ? &*file.protector : nullptr, *bytes);
  return kept ? std::move(*kept) : Kept{};
}

std::expected<void, std::string> save_channels(const ChannelFile& file, const Kept& kept) {
  const std::filesystem::path folder = file.path.parent_path();
  if (auto made = files::make_dirs(*file.files, folder); !made) {
    return std::unexpected("cannot make " + folder.string() + ": " + made.error().text);
  }
  if (!file.protector)
    return std::unexpected("cannot keep the Slack webhook: " + file.no_protector);
  auto sealed = file.protector->protect(CHANNELS_FILE, json::to_compact(kept));
  if (!sealed) return std::unexpected("cannot keep the Slack webhook: " + sealed.error());
  if (auto written = files::write_whole(*file.files, file.path, *sealed, 0600); !written) {
    return std::unexpected("cannot keep the Slack webhook: " + written.error().text);
  }
  return {};
}

std::expected<std::string, std::string> webhook_for(const ChannelFile& file, std::string_view id,
                                                    std::string_view host) {
  Kept kept = load_channels(file);
  auto it = kept.channels.find(std::string(id));
  if (it == kept.channels.end()) return std::unexpected(std::string(NOT_KEPT_TEXT));
  // The host is the one in force now, so an address saved under another host setting is refused
  // here.
  if (!check_webhook(it->second, host)) return std::unexpected(not_a_webhook_text(host));
  return std::move(it->second);
}

}  // namespace quarl::slack
