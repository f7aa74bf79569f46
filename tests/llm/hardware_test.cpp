/*
 * Tests the readers of Linux-style memory, process, temperature and processor files, first as
 * parsers of plain text and then through a fake machine on disk. FakeMachine writes the files
 * below a temporary root and hands out a Machine that points there. A Sampler made from it keeps
 * the thermal zones found at the start and the last processor reading, so the order of file
 * writes, clock steps and readings matters in these tests. A single reading has no load to report;
 * the load comes from the difference between two.
 */
#include "llm/hardware.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace quarl::llm::hardware {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quarl::testing::write_file;

TEST(Hardware, MeminfoTakesTheFirstValueThatReadsInKibibytes) {
  struct Case {
    const char* text;
    const char* key;
    std::optional<std::uint64_t> bytes;
  };
  // A matching line without a usable value does not end the search, so a later line with the same
  // key can still answer. The unit may be missing, and the number then still counts as kibibytes:
  // 1 gives 1024. Another unit or a second number makes the line unusable. At the upper edge,
  // 18014398509481984 is 2^54, and times 1024 that is 2^64, one too many; the number below it
  // gives 2^64 - 1024, which fits.
  const Case cases[] = {
      {"MemTotal:  8000 kB\nMemAvailable:    2048 kB\n", "MemAvailable", 2097152},
      {"MemTotal:\nMemTotal: 8 kB\n", "MemTotal", 8192},                 // no number: passed over
      {"MemTotal: many kB\nMemTotal: 1\n", "MemTotal", 1024},            // nor a word
      {"MemTotalX: 5 kB\nMemTotal : 6 kB\n", "MemTotal", std::nullopt},  // the key, then ":"
      {"Buffers: 1 kB\n", "MemTotal", std::nullopt},
      {"", "MemTotal", std::nullopt},
      {"MemTotal:\t+7kB\r\n", "MemTotal", 7168},
      {"MemTotal: 7 kBkB", "MemTotal", 7168},  // every trailing unit, at the end of the text
      {"MemTotal: -7 kB\n", "MemTotal", std::nullopt},
      {"MemTotal: 7 MB\n", "MemTotal", std::nullopt},
      {"MemTotal: 7 8 kB\n", "MemTotal", std::nullopt},
      // Bytes that do not fit 64 bits are no value; the next line is.
      {"MemTotal: 18014398509481984 kB\nMemTotal: 2 kB\n", "MemTotal", 2048},
      {"MemTotal: 18014398509481983 kB\n", "MemTotal", 18446744073709550592u},
  };
  for (const auto& c : cases)
    EXPECT_EQ(meminfo_bytes(c.text, c.key), c.bytes) << c.text << " / " << c.key;
}

TEST(Hardware, TemperaturesAreMillidegreesStrictlyBetweenZeroAnd150) {
  struct Case {
    const char* text;
    std::optional<float> degrees;
  };
  // The whole text must be one integer apart from surrounding space, so a decimal point or a unit
  // refuses it. Both ends of the range are excluded: 1 and 149999 pass, 0 and 150000 do not. The
  // last two rows cover a number too long for 64 bits and the lowest signed 64-bit value.
  const Case cases[] = {
      {"45000\n", 45.0f},
      {" +63000 ", 63.0f},
      {"1", 0.001f},
      {"149999", 149.999f},
      {"0", std::nullopt},
      {"-5000", std::nullopt},
      {"150000", std::nullopt},
      {"warm", std::nullopt},
      {"", std::nullopt},
      {"45.5", std::nullopt},
      {"45000 C", std::nullopt},
      {"-", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-9223372036854775808", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_temp(c.text), c.degrees) << '"' << c.text << '"';
}

TEST(Hardware, CpuTicksCountFieldsFromTheLastParenthesis) {
  // User time 250 and system time 50 are the file's 14th and 15th fields.
  const std::string after = " S 1 1 1 0 -1 4194304 100 0 0 0 250 50 0 0 20 0 9 0 100 1 2\n";
  EXPECT_EQ(cpu_ticks("4242 (quarl)" + after), 300u);
  // The process name may itself hold spaces and parentheses. Counting from the first closing one
  // would take parts of the name for fields.
  EXPECT_EQ(cpu_ticks("4242 (a) S 1 2 (b) c)" + after), 300u);
  // The value after the parenthesis is field 3, so +12 is field 14 and 13 is field 15, together
  // 25.
  EXPECT_EQ(cpu_ticks("4242 (x) 1 2 3 4 5 6 7 8 9 10 11 +12 13"), 25u);
  EXPECT_EQ(cpu_ticks("4242 quarl" + after), std::nullopt);
  EXPECT_EQ(cpu_ticks("4242 (x) S 1 1 1 0 -1 4194304 100 0 0 0 250"), std::nullopt);
  EXPECT_EQ(cpu_ticks("4242 (x) S 1 1 1 0 -1 4194304 100 0 0 0 250 5x"), std::nullopt);
  // Each number fits 64 bits but their sum does not, and that gives no value instead of a wrapped
  // one.
  EXPECT_EQ(cpu_ticks("1 (x) 1 2 3 4 5 6 7 8 9 10 11 18446744073709551615 1"), std::nullopt);

  // The second field is the resident count; the first is passed over.
  EXPECT_EQ(resident_pages("5000 256 100 10 0 300 0\n"), 256u);
  EXPECT_EQ(resident_pages("  5000\t+256"), 256u);
  EXPECT_EQ(resident_pages("5000\n"), std::nullopt);
  EXPECT_EQ(resident_pages("5000 -1 100"), std::nullopt);
}

// A fake /proc and /sys below a temporary folder, with a clock and a
// processor count of the test's own.
struct FakeMachine {
  quarl::testing::TempDir dir;
  std::shared_ptr<quarl::testing::FakeClock> clock = std::make_shared<quarl::testing::FakeClock>();
  std::uint32_t cores = 4;

  // The Machine borrows the clock and its lambda holds this, so the FakeMachine must outlive the
  // Machine and any Sampler made from it, and must not move meanwhile. Cores is read at each call,
  // so a later change to it is seen.
  Machine machine() {
    return {
        .files = &files::system(), .root = dir.path(), .clock = clock.get(), .parallelism = [this] {
          return cores;
        }};
  }
  // Parent folders are made first, so a test can name a deep path straight away. Tests call this
  // again on the same path to change what the next reading sees.
  void put(const fs::path& relative, const std::string& text) {
    fs::create_directories((dir / relative).parent_path());
    write_file(dir / relative, text);
  }
  // Puts the pages in the second field of statm and the two tick counts in fields 14 and 15 of
  // stat, where the parsers look. The ticks are running totals, not the amount since the last
  // call.
  void process(std::uint64_t pages, std::uint64_t user, std::uint64_t system) {
    put("proc/self/statm", "9000 " + std::to_string(pages) + " 100 10 0 300 0\n");
    put("proc/self/stat", "77 (quarl) S 1 1 1 0 -1 0 0 0 0 0 " + std::to_string(user) + " " +
                              std::to_string(system) + " 0 0 20 0 9 0\n");
  }
  void freq(int cpu, const std::string& text) {
    put("sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/cpuinfo_max_freq", text);
  }
};

TEST(Hardware, StatsReadTheProcessAndTheMachineAndCpuSinceTheLastReading) {
  FakeMachine m;
  m.cores = 8;
  m.process(256, 1000, 200);
  // MemFree differs from MemAvailable on purpose: the free figure must come from the latter, 2048
  // * 1024 = 2097152.
  m.put("proc/meminfo", "MemTotal:       16384 kB\nMemFree: 1 kB\nMemAvailable:    2048 kB\n");
  Sampler sampler(m.machine());
  EXPECT_TRUE(sampler.thermal_zones.empty());

  auto first = read_system_stats(sampler, 6);
  ASSERT_TRUE(first);
  // Pages become bytes at 4096 each.
  EXPECT_EQ(first->rss_bytes, 256u * 4096);
  EXPECT_EQ(first->free_bytes, 2097152u);
  EXPECT_EQ(first->total_bytes, 16777216u);
  EXPECT_EQ(first->cpu_percent, 0.0f);  // nothing to compare with yet
  EXPECT_EQ(first->threads, 6u);
  EXPECT_EQ(first->cores, 8u);
  EXPECT_EQ(first->temp_c, std::nullopt);

  // 150 ticks (1.5 s of one core) over 2 s: 75 per cent.
  m.clock->advance(2s);
  m.process(300, 1100, 250);
  auto second = read_system_stats(sampler, 6);
  ASSERT_TRUE(second);
  // The ticks went from 1200 to 1350, at 100 a second. The load is measured against one core;
  // shared out over the 8 cores it would be 9.375.
  EXPECT_FLOAT_EQ(second->cpu_percent, 75.0f);
  EXPECT_EQ(second->rss_bytes, 300u * 4096);

  // No time passed: 0. Fewer ticks than before (a new process behind the
  // same name): 0, and that reading becomes the next one's base.
  m.process(300, 1200, 250);
  // Ticks rose by 100 here, but the elapsed time is zero and cannot be a divisor.
  EXPECT_EQ(read_system_stats(sampler, 6)->cpu_percent, 0.0f);
  m.clock->advance(1s);
  m.process(300, 10, 0);
  EXPECT_EQ(read_system_stats(sampler, 6)->cpu_percent, 0.0f);
  m.clock->advance(1s);
  m.process(300, 60, 0);
  // Only 50 ticks above the restarted count of 10, in one second. Against the older, higher count
  // this would still be 0.
  EXPECT_FLOAT_EQ(read_system_stats(sampler, 6)->cpu_percent, 50.0f);

  // Without a memory file the memory figures are 0 and the rest stays.
  fs::remove(m.dir / "proc/meminfo");
  auto bare = read_system_stats(sampler, 2);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->free_bytes, 0u);
  EXPECT_EQ(bare->total_bytes, 0u);
  EXPECT_EQ(bare->threads, 2u);
}

TEST(Hardware, NoReadingWithoutTheProcessFilesAndTheSamplerKeepsItsLastOne) {
  FakeMachine m;
  m.process(10, 100, 0);
  Sampler sampler(m.machine());
  ASSERT_TRUE(read_system_stats(sampler, 4));

  for (const char* broken : {"proc/self/statm", "proc/self/stat"}) {
    // Both files are written anew in each round, so that just one of them is missing at a time.
    m.process(10, 100, 0);
    fs::remove(m.dir / broken);
    EXPECT_EQ(read_system_stats(sampler, 4), std::nullopt) << broken;
  }
  m.put("proc/self/statm", "9000\n");
  EXPECT_EQ(read_system_stats(sampler, 4), std::nullopt);
  // The memory file is complete again, which leaves the missing parentheses in stat as the reason
  // for the refusal.
  m.put("proc/self/statm", "9000 10\n");
  m.put("proc/self/stat", "77 quarl S 1\n");
  EXPECT_EQ(read_system_stats(sampler, 4), std::nullopt);

  // The failed readings left the first one as the base: 100 ticks over 4 s.
  m.clock->advance(4s);
  m.process(10, 200, 0);
  // Had a failed reading cleared the base, this would count as a first reading and give 0.
  EXPECT_FLOAT_EQ(read_system_stats(sampler, 4)->cpu_percent, 25.0f);
}

TEST(Hardware, TheHottestZoneThatGaveATemperatureWhenTheSamplerWasMade) {
  FakeMachine m;
  m.process(10, 0, 0);
  m.put("sys/class/thermal/thermal_zone0/temp", "41500\n");
  m.put("sys/class/thermal/thermal_zone1/temp", "63000\n");
  m.put("sys/class/thermal/thermal_zone2/temp", "0\n");           // not a temperature
  m.put("sys/class/thermal/thermal_zone3/type", "x86_pkg_temp");  // no temp file
  m.put("sys/class/thermal/cooling_device0/temp", "90000\n");     // not a zone
  Sampler sampler(m.machine());
  // Folder iteration has no fixed order, so the paths are compared as a set. They are kept
  // relative to the machine's root.
  std::set<fs::path> zones(sampler.thermal_zones.begin(), sampler.thermal_zones.end());
  EXPECT_EQ(zones, (std::set<fs::path>{"sys/class/thermal/thermal_zone0/temp",
                                       "sys/class/thermal/thermal_zone1/temp"}));
  EXPECT_EQ(read_system_stats(sampler, 4)->temp_c, 63.0f);

  // Each report reads only the zones found then.
  m.put("sys/class/thermal/thermal_zone2/temp", "99000\n");
  // Zone 2 would now be the hottest but was not kept when the sampler was made. Zone 1 no longer
  // reads as a number and is skipped for this reading, which leaves 41.5 from zone 0.
  m.put("sys/class/thermal/thermal_zone1/temp", "hot\n");
  EXPECT_EQ(read_system_stats(sampler, 4)->temp_c, 41.5f);
  fs::remove(m.dir / "sys/class/thermal/thermal_zone0/temp");
  EXPECT_EQ(read_system_stats(sampler, 4)->temp_c, std::nullopt);
  // A root without the thermal folder gives an empty list, not an error.
  EXPECT_TRUE(
      thermal_zone_files(Machine{.files = &files::system(), .root = m.dir / "nothing"}).empty());
}

TEST(Hardware, FastCoresAreThoseAboveTheSlowestOrAllWhenAllAreAlike) {
  struct Case {
    std::vector<const char*> maxima;  // cpu0.. in order; nullptr: no file
    std::optional<std::uint32_t> fast;
  };
  // In the first row the slowest core has 1800000 and two others exceed it, hence 2. Equal cores
  // all count as fast. Missing or unreadable maxima are ignored, and with none left there is no
  // answer. In the last row the slowest of the four counted cores has 1000, so three are faster;
  // taking in cpu4 with its 100 would make it four.
  const Case cases[] = {
      {{"1800000", "1800000", "3200000\n", "2400000"}, 2u},
      {{"2400000", "2400000", "2400000", "2400000"}, 4u},
      {{nullptr, nullptr, nullptr, nullptr}, std::nullopt},
      {{"fast", "", nullptr, "-1"}, std::nullopt},
      {{"1800000", nullptr, " +3200000 ", "GHz"}, 1u},
      {{"1000", "2000", "3000", "4000", "100"}, 3u},  // cpu4 is past the cores
  };
  for (const auto& c : cases) {
    FakeMachine m;
    for (std::size_t i = 0; i < c.maxima.size(); ++i)
      if (c.maxima[i]) m.freq(static_cast<int>(i), c.maxima[i]);
    const HardwareReport r = hardware_report(m.machine());
    EXPECT_EQ(r.fast_cores, c.fast) << c.maxima[0];
    EXPECT_EQ(r.cores, 4u);
  }

  FakeMachine m;
  m.freq(1, "1000");
  m.freq(3, "3000");
  // Processors without a file leave no gap or zero in the list. The first argument is the
  // processor to start from, so starting at 2 drops cpu1.
  EXPECT_EQ(max_cpu_freqs(0, 4, m.machine()), (std::vector<std::uint64_t>{1000, 3000}));
  EXPECT_EQ(max_cpu_freqs(2, 4, m.machine()), (std::vector<std::uint64_t>{3000}));
}

TEST(Hardware, TheDeviceReportGivesMemoryAndCoresAndNothingElse) {
  FakeMachine m;
  m.cores = 0;  // the platform cannot tell
  // The second line has its key but no number, so only that figure is absent; the total is still
  // reported.
  m.put("proc/meminfo", "MemTotal: 16384 kB\nMemAvailable:\n");
  HardwareReport r = hardware_report(m.machine());
  EXPECT_EQ(r.total_ram_bytes, 16777216u);
  EXPECT_EQ(r.available_ram_bytes, std::nullopt);
  // An unknown core count stays 0, and with no cores to look at there is no fast count either.
  EXPECT_EQ(r.cores, 0u);
  EXPECT_EQ(r.fast_cores, std::nullopt);
  EXPECT_FALSE(r.chip || r.chip_maker || r.phone || r.phone_name || r.free_disk_bytes);

  fs::remove(m.dir / "proc/meminfo");
  r = hardware_report(m.machine());
  EXPECT_EQ(r.total_ram_bytes, std::nullopt);
  EXPECT_EQ(r.available_ram_bytes, std::nullopt);
}

TEST(Hardware, AFileIsReadOnlyUpToTheLimit) {
  FakeMachine m;
  // A value past the limit is never seen, however long the file.
  m.put("proc/meminfo", std::string(READ_LIMIT, '\n') + "MemTotal: 1 kB\n");
  EXPECT_EQ(hardware_report(m.machine()).total_ram_bytes, std::nullopt);
  // The filler is empty lines. The 15 bytes of the memory line now start 20 before the limit and
  // end 5 short of it, so the whole line is read.
  m.put("proc/meminfo", std::string(READ_LIMIT - 20, '\n') + "MemTotal: 1 kB\n");
  EXPECT_EQ(hardware_report(m.machine()).total_ram_bytes, 1024u);
}

}  // namespace
}  // namespace quarl::llm::hardware
