// A file's text through the JSON reader's file mode: read as any value, and
// through the typed readers of four files the program reads (the backup
// marker, the Notion sign-in, the kept Slack channels and the library's
// pending-sidecar record), picked by the first byte.
//
// Properties: an error names a line and column inside the text; "recursion
// limit exceeded" comes only past 127 levels and a value that reads is no
// deeper; a value that reads is in argument form and reads back equal from
// its compact and pretty texts; a record that reads has none of its keys
// twice, and its own text reads back to the same text.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "archive/backup/manifest.h"
#include "check.h"
#include "json/json.h"
#include "json_checks.h"
#include "library/store/sidecar_journal.h"
#include "web/notion/account.h"
#include "web/slack/kept_channels.h"

namespace {

using namespace quarl;
using fuzz::require;

void check_error(std::string_view text, const std::string& error) {
  const std::size_t place = fuzz::error_place(text, error);
  if (error.starts_with("recursion limit exceeded")) {
    require(fuzz::bracket_depth(text.substr(0, place)) >= 128,
            "the recursion limit is met only at the 128th level");
  }
}

// The kept channels are a map: a repeated id keeps the address given last.
void check_kept_channels(std::string_view text) {
  auto read = json::read_text<slack::Kept>(text);
  if (!read) return;
  auto raw = fuzz::read_as_written(text);
  if (!raw || raw->kind() != json::Value::Kind::object) return;
  const json::Value* channels = raw->find("channels");
  if (channels == nullptr || channels->kind() != json::Value::Kind::object) return;
  std::map<std::string, std::string> last;
  for (const auto& m : channels->as_object()) last.insert_or_assign(m.key, m.value.as_string());
  require(last == read->channels, "a channel given twice keeps the address given last");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);

  auto value = json::read_text<json::Value>(text);
  if (value) {
    fuzz::check_read_value(*value);
    auto raw = fuzz::read_as_written(text);
    require(raw.has_value(), "a text that reads also reads as written");
    require(fuzz::bracket_depth(text) == fuzz::depth_of(*raw), "the value nests as the text does");
    require(fuzz::argument_form(*raw) == *value, "a repeated key keeps the value given last");
  } else {
    check_error(text, value.error());
  }

  // The seeds pick their reader by the byte they open with: '{' the
  // marker, '\n' the sign-in, ' ' the channels, '\t' the pending sidecar.
  switch (size == 0 ? 0 : data[0] % 4) {
    case '{' % 4: fuzz::check_record<backup::Manifest>(text, check_error); break;
    case '\n' % 4: fuzz::check_record<notion::Account>(text, check_error); break;
    case '\t' % 4: fuzz::check_record<library::PendingSidecar>(text, check_error); break;
    default:
      fuzz::check_record<slack::Kept>(text, check_error);
      check_kept_channels(text);
      break;
  }
  return 0;
}
