/*
 * Checks how the two hardware structs are written as JSON, above all how they show a missing
 * value. SystemStats drops the key of an absent temperature, whereas HardwareReport keeps its keys
 * and writes null. A float that is present but not finite also becomes null.
 */
#include "llm/hardware_report.h"

#include <gtest/gtest.h>

#include <limits>

#include "json/json.h"

namespace quarl::llm {
namespace {

TEST(SystemStats, TemperatureIsLeftOutWhenAbsentAndNullWhenNotFinite) {
  // The first figure is the largest 64-bit unsigned value; passing it through a double would
  // change its digits.
  SystemStats s{18446744073709551615u, 2048, 4096, 99.5f, 4, 8, std::nullopt};
  const std::string six = R"({"rssBytes":18446744073709551615,"freeBytes":2048,"totalBytes":4096,)"
                          R"("cpuPercent":99.5,"threads":4,"cores":8)";
  EXPECT_EQ(json::to_compact(s), six + "}");
  // 47.3 has no exact binary form, so this also checks that the float is written in its short
  // form.
  s.temp_c = 47.3f;
  EXPECT_EQ(json::to_compact(s), six + R"(,"tempC":47.3})");
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    s.temp_c = bad;
    EXPECT_EQ(json::to_compact(s), six + R"(,"tempC":null})");
  }
  s.temp_c.reset();
  s.cpu_percent = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(json::to_compact(s).find(R"("cpuPercent":null,)"), std::string::npos);
}

TEST(HardwareReport, WritesEveryKeyAndNullForWhatTheMachineDoesNotGive) {
  HardwareReport r;
  r.cores = 8;
  EXPECT_EQ(json::to_compact(r),
            R"({"totalRamBytes":null,"availableRamBytes":null,"cores":8,"fastCores":null,)"
            R"("chip":null,"chipMaker":null,"phone":null,"phoneName":null,"freeDiskBytes":null})");
  // Filled by position, with byte counts too large for 32 bits.
  r = {17179869184, 8589934592,  16,           8, "X7 Octa", "Chipworks",
       "Desk 5",    "Work desk", 1000000000000};
  EXPECT_EQ(json::to_compact(r),
            R"({"totalRamBytes":17179869184,"availableRamBytes":8589934592,"cores":16,)"
            R"("fastCores":8,"chip":"X7 Octa","chipMaker":"Chipworks","phone":"Desk 5",)"
            R"("phoneName":"Work desk","freeDiskBytes":1000000000000})");
}

}  // namespace
}  // namespace quarl::llm
