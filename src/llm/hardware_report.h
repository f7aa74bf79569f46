#pragma once
// The machine's figures as the page sees them: the hardware report that
// answers `ai_device`, and the reading of the process and the machine that
// rides along with a generation's progress. Both are only written.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "json/record.h"

namespace quarl::llm {

// A reading taken while a generation runs.
struct SystemStats {
  std::uint64_t rss_bytes = 0;    // the process's resident memory
  std::uint64_t free_bytes = 0;   // the machine's free memory
  std::uint64_t total_bytes = 0;  // the machine's memory
  float cpu_percent = 0;          // of one core
  std::uint32_t threads = 0;      // the threads the generation runs on
  std::uint32_t cores = 0;        // the machine's processor cores
  // Degrees Celsius; left out when the machine gives none, null when the
  // reading is not finite.
  std::optional<float> temp_c;
};

// The reply of `ai_device`: a figure the machine does not give is null.
struct HardwareReport {
  std::optional<std::uint64_t> total_ram_bytes;
  std::optional<std::uint64_t> available_ram_bytes;
  std::uint32_t cores = 0;
  std::optional<std::uint32_t> fast_cores;
  std::optional<std::string> chip;
  std::optional<std::string> chip_maker;
  std::optional<std::string> phone;
  std::optional<std::string> phone_name;
  std::optional<std::uint64_t> free_disk_bytes;
};

}  // namespace quarl::llm

namespace quarl::json {

template <>
struct Record<llm::SystemStats> {
  using S = llm::SystemStats;
  static inline const auto fields = std::tuple{
      field("rssBytes", &S::rss_bytes),
      field("freeBytes", &S::free_bytes),
      field("totalBytes", &S::total_bytes),
      field("cpuPercent", &S::cpu_percent),
      field("threads", &S::threads),
      field("cores", &S::cores),
      field("tempC", &S::temp_c).omit_when_absent(),
  };
};

template <>
struct Record<llm::HardwareReport> {
  using H = llm::HardwareReport;
  static inline const auto fields = std::tuple{
      field("totalRamBytes", &H::total_ram_bytes),
      field("availableRamBytes", &H::available_ram_bytes),
      field("cores", &H::cores),
      field("fastCores", &H::fast_cores),
      field("chip", &H::chip),
      field("chipMaker", &H::chip_maker),
      field("phone", &H::phone),
      field("phoneName", &H::phone_name),
      field("freeDiskBytes", &H::free_disk_bytes),
  };
};

}  // namespace quarl::json
