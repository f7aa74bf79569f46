// What a drive and the system say of it, as the backup reads them: the
// kernel's mount table, udev's label names and the paths a marker lists.
// The bytes are all three at once.
//
// Properties: the whole mounts name each device once, and a line after the
// text for a device already listed, or a bind mount of a part of a file
// system before it, changes nothing; an escape-free mount point is kept as
// it is and decoding never lengthens one; the disk found holding a path is
// a device number; a label is valid UTF-8 with no white space at its ends;
// an accepted backup path is relative with no empty, "." or ".." segment
// and no backslash.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "archive/backup/target.h"
#include "archive/backup/volumes.h"
#include "check.h"
#include "base/unicode.h"

namespace {

using namespace quarl;
using fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz::text_of(data, size));

  const auto mounts = backup::whole_mounts(text);
  std::set<std::string> devices;
  for (const auto& m : mounts) {
    require(devices.insert(m.device_number).second, "a device is listed once");
    require(m.device_number.find(':') != std::string::npos, "a device number holds a colon");
  }
  if (!mounts.empty()) {
    const std::string again =
        text + "\n9 9 " + mounts.front().device_number + " / /again rw - t s o\n";
    require(backup::whole_mounts(again) == mounts, "the first mount of a device is kept");
  }
  require(backup::whole_mounts("1 1 8:99 /part /bind rw - t s o\n" + text) == mounts,
          "a bind mount of a part is no drive");

  for (const char* path : {"/", "/home/person/.local/share"}) {
    const auto holder = backup::device_holding(text, path);
    if (holder)
      require(holder->find(':') != std::string::npos, "a disk holding a path is a device");
  }

  const std::string decoded = backup::decode_octal_escapes(text);
  require(decoded.size() <= text.size(), "decoding never lengthens");
  if (text.find('\\') == std::string::npos) require(decoded == text, "no escape, no change");

  const std::string label = backup::decode_label(text);
  require(unicode::valid_utf8(label), "a label is UTF-8");
  require(unicode::trim(label) == label, "a label is trimmed");

  if (backup::check_path(text)) {
    require(!text.empty() && text.front() != '/', "an accepted path is relative");
    require(text.find('\\') == std::string::npos, "an accepted path has no backslash");
    const std::string slashed = "/" + text + "/";
    for (const char* bad : {"//", "/./", "/../"}) {
      require(slashed.find(bad) == std::string::npos,
              "an accepted path has no empty or dot segment");
    }
  }
  return 0;
}
