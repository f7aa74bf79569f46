#pragma once
// The readings of the process and the machine: the figures that ride along
// with every progress report of a generation, and the device report that
// answers `ai_device`. Everything comes from the text files a Linux kernel
// gives any process under /proc and /sys; a file that is missing or does
// not read makes its figure absent or 0, and nothing here fails.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock/clock.h"
#include "files/files.h"
#include "llm/hardware_report.h"
#include "llm/threads.h"

namespace quarl::llm::hardware {

// The unit of the kernel's CPU times, and the size of one resident page.
inline constexpr double TICKS_PER_SECOND = 100.0;
inline constexpr std::uint64_t PAGE_BYTES = 4096;
// The most read of any one of these files: each is a few hundred bytes,
// and a file that grows without end must not fill memory.
inline constexpr std::size_t READ_LIMIT = 64 * 1024;

// Where the readings come from: the files and the clock are handed in, and
// must be set before anything is read or timed; the root and the processor
// count default to the real machine's. A test puts a fake /proc and /sys
// below a folder of its own and its own clock and processor count in their
// place.
struct Machine {
  files::Files* files = nullptr;
  std::filesystem::path root = "/";
  clock::Clock* clock = nullptr;
  Parallelism parallelism{};  // empty: the process's own

  // The text of `relative` below the root (at most READ_LIMIT bytes), or
  // none when it cannot be read.
  std::optional<std::string> read(const std::filesystem::path& relative) const;
  std::uint32_t cores() const { return parallelism_of(parallelism); }
  clock::Clock& time() const { return *clock; }
};

// One reading of the process's CPU time.
struct CpuReading {
  std::uint64_t ticks = 0;
  std::chrono::steady_clock::time_point at;
};

// The state of one job's readings: the thermal zones found when it was
// made, and the CPU reading before, so each report shows the CPU time
// spent since the one before it.
struct Sampler {
  // Lists the thermal zones of `machine` (thermal_zone_files).
  explicit Sampler(Machine machine);

  Machine machine;
  std::vector<std::filesystem::path> thermal_zones;  // below the root, as given
  std::optional<CpuReading> last_cpu;
  double ticks_per_second = TICKS_PER_SECOND;
};

// The figures of one report, or none when the process's own files cannot
// be read. `threads` is the thread count it shows. Keeps this CPU reading
// in the sampler for the next one; the first reading shows 0 per cent.
std::optional<SystemStats> read_system_stats(Sampler& sampler, std::uint32_t threads);

// The device report: memory, processors, and how many of them are faster
// than the slowest ones. The maker and the phone are never known here.
HardwareReport hardware_report(const Machine& machine);

// The first value of `key` in the text of /proc/meminfo, in bytes: a line
// "key:" whose rest, trimmed, less its trailing "kB" and trimmed again,
// reads as a decimal count of KiB. A line whose value does not read (or
// would not fit 64 bits as bytes) is passed over.
std::optional<std::uint64_t> meminfo_bytes(std::string_view meminfo, std::string_view key);

// The highest frequency of each processor from `first` up to, not
// including, `count` whose file reads, in index order.
std::vector<std::uint64_t> max_cpu_freqs(std::uint32_t first, std::uint32_t count,
                                         const Machine& machine);

// The "temp" file of each thermal zone that gives a temperature now, in
// the order the folder lists them; empty when there is no such folder.
std::vector<std::filesystem::path> thermal_zone_files(const Machine& machine);

// Degrees Celsius from a zone's millidegrees; none for anything that is
// not a number or not strictly between 0 and 150 degrees.
std::optional<float> parse_temp(std::string_view text);

// User plus system time in ticks from the text of /proc/self/stat. The
// fields are counted from the last ")", since the process name before it
// may hold any character, ")" and spaces included.
std::optional<std::uint64_t> cpu_ticks(std::string_view stat);

// The resident pages from the text of /proc/self/statm (its second field).
std::optional<std::uint64_t> resident_pages(std::string_view statm);

}  // namespace quarl::llm::hardware
