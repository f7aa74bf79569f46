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

// The settings setup read at start; the built-in values when none were
// registered. The environment is never read here.
Settings settings_of(const framework::App& app) {
  if (const Settings* kept = app.state<Settings>()) return *kept;
  return Settings{};
}

files::Files& files_of(const Settings& settings) {
  return settings.files ? *settings.files : files::system();
}

ChannelFile channel_file(const framework::App& app, const Settings& settings,
                         const std::filesystem::path& data_dir) {
  ChannelFile file;
  file.files = &files_of(settings);
  file.path = data_dir / CHANNELS_FILE;
  if (auto config = paths::config_dir(app.path())) {
    file.protector.emplace(*config, *file.files);
  } else {
    file.no_protector = config.error();
  }
  return file;
}

}  // namespace

std::vector<std::string> slack_channels(const framework::App& app) {
  auto dir = paths::data_dir(app.path());
  if (!dir) return {};
  const Settings settings = settings_of(app);
  std::vector<std::string> ids;
  for (auto& [id, address] : load_channels(channel_file(app, settings, *dir)).channels) {
    ids.push_back(id);
  }
  return ids;
}

std::expected<void, std::string> slack_save_channel(const framework::App& app, std::string id,
                                                    std::string url) {
  auto dir = paths::data_dir(app.path());
  if (!dir) return std::unexpected(dir.error());
  if (!valid_channel_id(id)) return std::unexpected(std::string(NOT_OUR_ID_TEXT));
  const Settings settings = settings_of(app);
  const std::string address(unicode::trim(url));
  if (!check_webhook(address, settings.host)) {
    return std::unexpected(not_a_webhook_text(settings.host));
  }
  const ChannelFile file = channel_file(app, settings, *dir);
  Kept kept = load_channels(file);
  kept.channels[id] = address;
  return save_channels(file, kept);
}

std::expected<void, std::string> slack_forget_channel(const framework::App& app, std::string id) {
  auto dir = paths::data_dir(app.path());
  if (!dir) return {};
  const Settings settings = settings_of(app);
  const ChannelFile file = channel_file(app, settings, *dir);
  Kept kept = load_channels(file);
  if (kept.channels.erase(id) == 0) return {};
  if (kept.channels.empty()) {
    if (auto removed = files::remove_if_present(*file.files, file.path); !removed) {
      return std::unexpected("cannot forget the Slack webhook: " + removed.error().text);
    }
    return {};
  }
  return save_channels(file, kept);
}

std::expected<void, std::string> slack_post(const framework::App& app, std::string id,
                                            json::Value payload) {
  auto dir = paths::data_dir(app.path());
  if (!dir) return std::unexpected(dir.error());
  const Settings settings = settings_of(app);
  auto webhook = webhook_for(channel_file(app, settings, *dir), id, settings.host);
  if (!webhook) return std::unexpected(webhook.error());
  auto message = json::try_to_compact(payload);
  if (!message) return std::unexpected("cannot write the message: " + message.error());
  if (message->size() > MESSAGE_LIMIT) return std::unexpected(std::string(TOO_LONG_TEXT));
  auto client = make_client(settings);
  if (!client)
    return std::unexpected("cannot make an HTTP client: " + http::describe(client.error()));
  // A post under way at exit ends at once rather than holding the exit.
  const http::StopCheck stop = [&app] { return app.runtime().shutting_down(); };
  return post(*client, *webhook, std::move(*message), stop);
}

}  // namespace quarl::slack
