// The two files a job runner outside the program leaves in the jobs folder,
// read as the program reads them: a job's progress and its result, picked
// by the first byte.
//
// Properties: an error names a line and column inside the text; a record
// that reads has none of its keys twice; its own text (for a result, the
// answer the page gets) reads back to an equal record and the same text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "json/json.h"
#include "json_checks.h"
#include "recording_commands/job_files.h"

namespace {

using namespace quarl;
using fuzz::require;

bool has_repeated(const json::Value& record, std::string_view key) {
  if (record.kind() != json::Value::Kind::object) return false;
  int seen = 0;
  for (const auto& m : record.as_object()) seen += m.key == key ? 1 : 0;
  return seen > 1;
}

template <class T>
void check_record(std::string_view text) {
  auto read = json::read_text<T>(text);
  if (!read) {
    fuzz::error_place(text, read.error());
    return;
  }
  auto raw = fuzz::read_as_written(text);
  if (!raw) {
    // A skipped value's form is checked, not its size.
    require(raw.error().starts_with("number out of range"),
            "a text a record reads from is one JSON value");
    return;
  }
  std::apply(
      [&](const auto&... field) {
        (require(!has_repeated(*raw, field.key), "a record's key given twice is refused"), ...);
      },
      json::Record<T>::fields);
  const std::string written = json::to_compact(*read);
  auto again = json::read_text<T>(written);
  require(again.has_value(), "a record's own text reads back");
  require(*again == *read, "a record's own text reads back equal");
  require(json::to_compact(*again) == written, "a record's own text reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  if (size > 0 && data[0] % 2 == 1) {
    check_record<recording_commands::JobResult>(text);
  } else {
    check_record<recording_commands::Progress>(text);
  }
  return 0;
}
