#pragma once
// The ZIP format keeps local times without a zone, at two-second
// resolution, from 1980 to 2107: an instant and the user's offset from UTC
// become such a time.

#include <cstdint>

#include "archive/export/zip_writer.h"

namespace quarl::export_ {

struct ZipTime {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;  // even

  bool operator==(const ZipTime&) const = default;
  DosTime dos() const;
};

// `unix_ns` (before 1970 counts as 1970) in whole seconds plus
// `offset_minutes` (east of UTC positive); a year outside 1980 to 2107 gives
// 1 January 1980 00:00:00.
ZipTime zip_time(std::int64_t unix_ns, std::int32_t offset_minutes);

}  // namespace quarl::export_
