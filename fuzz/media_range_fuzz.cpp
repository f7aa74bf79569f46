// A media request's Range header, as the page's player or anything else
// may send it, read by the film rules and the recording rules.
//
// Properties: a value holding a byte outside printable ASCII other than a
// tab is no range; a range lies inside the file, a film's at most its span
// long and a recording's open range at most its span; a recording is
// never refused; a number that reads is the digits' own value.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "check.h"
#include "framework/headers.h"
#include "media/ranged/range_header.h"

namespace {

using namespace quarl;
using fuzz::require;
using ranged::Plan;

constexpr std::uint64_t SIZES[] = {0, 1, 10, 1000, 4'194'304, 8'388'609, 5'242'880, UINT64_MAX};

void check_number(std::string_view text) {
  const auto n = ranged::number(text);
  if (!n) return;
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  require(std::to_string(*n) == (digits.empty() ? "0" : std::string(digits)),
          "a number is its digits' value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view input = fuzz::text_of(data, size);
  std::uint64_t file_size = SIZES[static_cast<std::uint8_t>(input[0]) % std::size(SIZES)];
  input.remove_prefix(1);
  if (static_cast<std::uint8_t>(data[0]) >= 0xf0 && input.size() >= 8) {
    std::memcpy(&file_size, input.data(), 8);
    input.remove_prefix(8);
  }
  check_number(input);

  framework::Headers headers{{"Range", std::string(input)}};
  const auto value = ranged::range_value(headers);
  bool printable = true;
  for (unsigned char c : input) printable = printable && (c == '\t' || (c >= 0x20 && c <= 0x7e));
  require(value.has_value() == printable, "only printable ASCII and tab is a range value");

  const Plan film = ranged::film_plan(value, file_size);
  if (film.kind == Plan::Kind::range) {
    require(film.first <= film.last && film.last < file_size, "a film's range lies inside it");
    require(film.last - film.first < ranged::FILM_SPAN, "a film's range is at most its span");
  }

  const Plan recording = ranged::recording_plan(value, file_size);
  require(recording.kind != Plan::Kind::unsatisfiable, "a recording is never refused");
  if (recording.kind == Plan::Kind::range) {
    require(recording.first <= recording.last && recording.last < file_size,
            "a recording's range lies inside it");
    if (value->ends_with('-')) {
      require(recording.last - recording.first < ranged::RECORDING_OPEN_SPAN,
              "a recording's open range is at most its span");
    }
  }
  return 0;
}
