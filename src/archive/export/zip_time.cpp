/*
 * Turns an instant into the two packed words a ZIP entry keeps. zip_time() shifts it to local
 * seconds and splits those into whole days and a time of day, civil_from_days() makes the days a
 * date, and dos() packs the fields.
 */
#include "archive/export/zip_time.h"

namespace quarl::export_ {
namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's
// civil_from_days).
void civil_from_days(std::int64_t z, std::int64_t& y, int& m, int& d) {
  // Counts from 1 March of year 0, so a leap day falls at the end of a year. Day 0 gives era 4,
  // yoe 369, doy 306 and mp 10: 1 January 1970.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division rounds towards zero. With an hour west of 1970, -3600 becomes day -1 and 82,800
  // seconds, which is 23:00.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

DosTime ZipTime::dos() const {
  // The year has seven bits, so 2107 - 1980 = 127 is the most that fits; seconds are halved to fit
  // five.
  return DosTime{
      .date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day),
      .time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2)),
  };
}

ZipTime zip_time(std::int64_t unix_ns, std::int32_t offset_minutes) {
  const std::int64_t seconds = unix_ns < 0 ? 0 : unix_ns / 1'000'000'000;
  const std::int64_t local = seconds + static_cast<std::int64_t>(offset_minutes) * 60;
  const std::int64_t days = floor_div(local, 86'400);
  const std::int64_t of_day = local - days * 86'400;
  std::int64_t year = 0;
  int month = 0;
  int day = 0;
  civil_from_days(days, year, month, day);
  if (year < 1980 || year > 2107) return ZipTime{};
  const int secs = static_cast<int>(of_day);
  return ZipTime{
      .year = static_cast<int>(year),
      .month = month,
      .day = day,
      .hour = secs / 3600,
      .minute = secs / 60 % 60,
      .second = secs % 60 / 2 * 2,
  };
}

}  // namespace quarl::export_
