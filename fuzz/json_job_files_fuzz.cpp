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
#include "speech/recording_commands/job_files.h"

namespace {

using namespace quarl;

void check_error(std::string_view text, const std::string& error) {
  fuzz::error_place(text, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  if (size > 0 && data[0] % 2 == 1) {
    fuzz::check_record<recording_commands::JobResult>(text, check_error);
  } else {
    fuzz::check_record<recording_commands::Progress>(text, check_error);
  }
  return 0;
}
