#pragma once
// The checks that everything the update code takes from outside passes
// before it is used: a build id, a path inside a bundle, the address of an
// update source and a whole bundle manifest. All work on bytes (the texts
// are UTF-8), hold no state and touch no file: any thread may call them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ota/manifest.h"

namespace quarl::ota {

// The native generation this executable provides to bundles; a manifest
// that needs more is never installed or run.
inline constexpr std::uint32_t NATIVE_GENERATION = 27;

// The value of a build id: exactly 14 ASCII digits, leading zeros
// included; builds are ordered by it, never by their text. Nothing for any
// other text.
std::optional<std::uint64_t> parse_build_id(std::string_view text);

// The text itself when it is a file's path inside a bundle: not empty, not
// starting with "/", only ASCII letters, digits, "-", ".", "_" and "/",
// and no segment empty, "." or "..". Nothing otherwise.
std::optional<std::string_view> safe_relative_path(std::string_view text);

// Whether the text is an update source's base address: 8 to 512 bytes,
// starting "https://" and not ending in "/", no control byte, space, '"',
// "#", backslash or DEL, and a host part before any further "://".
bool valid_source_url(std::string_view text);

// Success, or the first of the checks that fails, in this order: notes,
// the counts of sources and mirrors, each address, schema, build, each
// file's path and hash, then entry and styles among the files.
std::expected<void, std::string> validate_manifest(const Manifest& manifest);

// The text between double quotes as the failures show it: '"' and '\' with
// a backslash before them; tab, CR, LF and NUL as \t \r \n \0; any other
// control, DEL, C1 control, format character (Cf) and the line and
// paragraph separators as \u{hex}; a byte that is not part of valid UTF-8
// as \x and two hex digits. Everything else is kept; a text longer than
// base::ECHO_LIMIT characters is cut there and ends "…". Call it qualified:
// for a std::string argument, lookup finds std::quoted as well.
std::string quoted(std::string_view text);

}  // namespace quarl::ota
