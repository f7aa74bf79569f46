#pragma once
// The command surface's own answers. The page tells refusals apart by these
// words, so each is built here once, exactly.

#include <string>
#include <string_view>

namespace quarl::commands {

// A page argument that could not be had: "invalid args `<key>` for command
// `<command>`: <cause>".
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view cause);
// The causes of the framework's own making; the others are the JSON reader's.
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);

// A managed state the command needs that nobody registered.
std::string state_not_managed_text(std::string_view field, std::string_view command);

// A command whose body is not in this build yet.
std::string not_available_text(std::string_view command);

// A body or a conversion that threw: the call is still answered, with this.
std::string failed_unexpectedly_text(std::string_view command);

}  // namespace quarl::commands
