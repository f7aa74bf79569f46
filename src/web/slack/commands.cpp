/*
 * Each command builds a ChannelFile from the two resolved folders, loads the map of channels
 * afresh and works on that copy. Saving and forgetting change the copy in memory, then hand the
 * whole map to save_channels. Posting gets its address from webhook_for, turns the payload into
 * text and sends it through a client made for that one call. Failures come back as sentences that
 * can be shown as they stand.
 */
#include "web/slack/commands.h"

#include "files/ops.h"
#include "json/json.h"
#include "base/unicode.h"
#include "process/paths.h"
#include "web/slack/post.h"
#include "web/slack/rules.h"
#include "web/slack/settings.h"
#include "web/slack/store.h"

namespace quarl::slack {

namespace {

// Never fails: without a config folder the resolver's sentence is kept in no_protector, and
// save_channels reports it only when a write is tried. A plain JSON file can thus still be listed
// and posted from.
ChannelFile channel_file(files::Files& files, const std::filesystem::path& data_dir,
                         const paths::Resolved& config) {
  ChannelFile file;
  file.files = &files;
  file.path = data_dir / CHANNELS_FILE;
  if (config) {
    file.protector.emplace(*config, files);
  } else {
    file.no_protector = config.error();
  }
  return file;
}

}  // namespace

std::vector<std::string> slack_channels(files::Files& files, paths::Resolved data,
                                        paths::Resolved config) {
  if (!data) return {};
  std::vector<std::string> ids;
  for (auto& [id, address] : load_channels(channel_file(files, *data, config)).channels) {
    ids.push_back(id);
  }
  return ids;
}

std::expected<void, std::string> slack_save_channel(const Settings& settings, files::Files& files,
                                                    paths::Resolved data, paths::Resolved config,
                                                    std::string id, std::string url) {
  if (!data) return std::unexpected(data.error());
  if (!valid_channel_id(id)) return std::unexpected(std::string(NOT_OUR_ID_TEXT));
  const std::string address(unicode::trim(url));
  // The trimmed copy is what is checked and kept, so a line break pasted after the address does
  // not break the rule.
  if (!check_webhook(address, settings.host)) {
    return std::unexpected(not_a_webhook_text(settings.host));
  }
  const ChannelFile file = channel_file(files, *data, config);
  Kept kept = load_channels(file);
  kept.channels[id] = address;
  return save_channels(file, kept);
}

std::expected<void, std::string> slack_forget_channel(files::Files& files, paths::Resolved data,
                                                      paths::Resolved config, std::string id) {
  // Without a data folder nothing is kept, so forgetting has already succeeded; saving and posting
  // return the resolver's sentence instead.
  if (!data) return {};
  const ChannelFile file = channel_file(files, *data, config);
  Kept kept = load_channels(file);
  // An unreadable file loads as an empty map, so it also ends here and is neither rewritten nor
  // removed.
  if (kept.channels.erase(id) == 0) return {};
  if (kept.channels.empty()) {
    if (auto removed = files::remove_if_present(*file.files, file.path); !removed) {
      return std::unexpected("cannot forget the Slack webhook: " + removed.error().text);
    }
    return {};
  }
  return save_channels(file, kept);
}

std::expected<void, std::string> slack_post(const Settings& settings, files::Files& files,
                                            clock::Clock& clock, framework::Runtime& runtime,
                                            paths::Resolved data, paths::Resolved config,
                                            std::string id, json::Value payload) {
  if (!data) return std::unexpected(data.error());
  auto webhook = webhook_for(channel_file(files, *data, config), id, settings.host);
  if (!webhook) return std::unexpected(webhook.error());
  auto message = json::try_to_compact(payload);
  if (!message) return std::unexpected("cannot write the message: " + message.error());
  // Counts the bytes of the text that is sent: 200,000 pass, 200,001 do not.
  if (message->size() > MESSAGE_LIMIT) return std::unexpected(std::string(TOO_LONG_TEXT));
  auto client = make_client(settings, clock);
  if (!client)
    return std::unexpected("cannot make an HTTP client: " + http::describe(client.error()));
  // A post under way at exit ends at once rather than holding the exit.
  const http::StopCheck stop = [&runtime] { return runtime.shutting_down(); };
  return post(*client, *webhook, std::move(*message), stop);
}

}  // namespace quarl::slack
