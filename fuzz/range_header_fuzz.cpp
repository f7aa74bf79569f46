// A server's answer to a ranged request through model_files::range_header,
// which decides whether the bytes that follow continue a part file.
//
// Property: an answer taken as the continuation at `offset` has status 206
// and a Content-Range that, less blanks and tabs at its ends, begins with
// "bytes " and the offset's decimal digits followed by "-"; so a part file
// is never appended to at another offset.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "check.h"
#include "models/model_files/download.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quarl::fuzz::require;
  if (size < 9) return 0;
  std::uint64_t offset = 0;
  std::memcpy(&offset, data, sizeof offset);
  // The first byte after the offset picks the status; the rest is the value.
  const int status = (data[8] & 1) ? 206 : 200 + data[8] % 8;
  const std::string value(reinterpret_cast<const char*>(data) + 9, size - 9);

  quarl::http::Head head;
  head.status = status;
  head.headers.emplace_back("Content-Range", value);
  if (!quarl::model_files::range_header(head, offset)) return 0;

  require(status == 206, "only a 206 continues a part file");
  std::string_view trimmed = value;
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) {
    trimmed.remove_prefix(1);
  }
  const std::string want = "bytes " + std::to_string(offset) + "-";
  require(trimmed.starts_with(want), "the range begins at the part file's length");
  return 0;
}
