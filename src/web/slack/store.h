#pragma once
// The kept channels, "slack.json" in the application-data folder: the
// compact JSON of `Kept`, protected for this user (protect/), written whole
// and 0600, so no webhook address lies on disk in the clear. A plain JSON
// file is still read; the next save replaces it with the protected form.
// Nothing is held between commands: every one reads the file afresh, and a
// write replaces it whole, so a reader sees the old list or the new.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "files/files.h"
#include "crypto/protect/protector.h"
#include "web/slack/kept_channels.h"

namespace quarl::slack {

inline constexpr std::string_view CHANNELS_FILE = "slack.json";

// Where the channels are kept, and how.
struct ChannelFile {
  files::Files* files = nullptr;
  std::filesystem::path path;  // slack.json
  // This user's protector; none when there is no config folder, so a
  // protected file cannot be read and nothing can be saved.
  std::optional<protect::Protector> protector;
  // Why there is no protector.
  std::string no_protector;
};

// The channels in a file's bytes: unprotected (or plain), then exactly one
// `Kept`. None when they cannot be unprotected or read.
std::optional<Kept> read_channels(const protect::Protector* protector, std::string_view bytes);

// The kept channels; none for a missing, unreadable, unprotectable or
// invalid file. Never writes, repairs or removes it.
Kept load_channels(const ChannelFile& file);

// Makes the file's folder with its parents ("cannot make {folder}:
// {error}"), then writes the channels protected and whole ("cannot keep
// the Slack webhook: {cause}"). A failed save leaves the earlier file.
std::expected<void, std::string> save_channels(const ChannelFile& file, const Kept& kept);

// The id's kept address, or the sentence for an id not kept, or the webhook
// rule's sentence when the kept address breaks the rule (a file changed by
// hand): nothing may be sent to it.
std::expected<std::string, std::string> webhook_for(const ChannelFile& file, std::string_view id,
                                                    std::string_view host);

}  // namespace quarl::slack
