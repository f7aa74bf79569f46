// The kernel's text files as llm::hardware reads them: /proc/meminfo,
// /proc/self/stat, /proc/self/statm and a thermal zone's temp, all from the
// same bytes.
//
// Properties: a memory figure is whole KiB, and the first line that gives
// one wins over any line after the text; blanks around a file's fields or
// its temperature change nothing; the ticks come from after the last ")",
// so a name put in front changes nothing and no ")" gives none; a
// temperature is strictly between 0 and 150 degrees.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "llm/hardware.h"

namespace {

using namespace quarl;
using fuzz::require;
namespace hw = llm::hardware;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view key = (data[0] & 1) ? "MemAvailable" : "MemTotal";
  const std::string text(fuzz::text_of(data + 1, size - 1));

  const auto bytes = hw::meminfo_bytes(text, key);
  if (bytes) require(*bytes % 1024 == 0, "a memory figure is whole KiB");
  const auto more = hw::meminfo_bytes(text + "\n" + std::string(key) + ": 1 kB\n", key);
  require(more == (bytes ? bytes : std::optional<std::uint64_t>(1024)),
          "the first line that gives a value wins");

  const auto pages = hw::resident_pages(text);
  require(hw::resident_pages(" \t" + text + "\n") == pages, "blanks around statm change nothing");

  const auto ticks = hw::cpu_ticks(text);
  if (text.find(')') == std::string::npos) {
    require(!ticks, "no name, no ticks");
  } else {
    require(hw::cpu_ticks("1 (a) b)) " + text) == ticks, "a name in front changes nothing");
  }

  const auto degrees = hw::parse_temp(text);
  if (degrees) require(*degrees > 0.0f && *degrees < 150.0f, "a temperature is in range");
  require(hw::parse_temp("\n " + text + " \n") == degrees, "blanks around a temp change nothing");
  return 0;
}
