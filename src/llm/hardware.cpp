/*
 * Turns the text of Linux's /proc and /sys files into the figures of the progress and device
 * reports. Machine::read fetches a file, and small parsers each take a figure out of its text,
 * answering none when it does not read. read_system_stats and hardware_report then put the figures
 * together. A Sampler carries the last CPU reading from one read_system_stats call to the next, so
 * successive reports need the same Sampler, and it is changed without a lock.
 */
#include "llm/hardware.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>
#include <type_traits>

#include "base/text.h"

namespace quarl::llm::hardware {

namespace {

namespace fs = std::filesystem;

using base::ASCII_SPACE;
using base::trim;

// The fields of `s` between runs of white space.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (true) {
    i = s.find_first_not_of(ASCII_SPACE, i);
    if (i == std::string_view::npos) break;
    std::size_t end = s.find_first_of(ASCII_SPACE, i);
    // The last field may end with the text instead of white space.
    if (end == std::string_view::npos) end = s.size();
    out.push_back(s.substr(i, end - i));
    i = end;
  }
  return out;
}

// A whole decimal number: digits only, after one optional "+" (and "-"
// for a signed type). from_chars alone would stop at the first non-digit.
template <class T>
std::optional<T> decimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || (std::is_signed_v<T> && s.front() == '-'))) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Refuses an empty text, a lone sign and a second sign. For an unsigned type "-5" still has its
  // minus here and fails too.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Read as the magnitude's own type, so the lowest signed value reads too.
  using U = std::make_unsigned_t<T>;
  U magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  // With only digits left, this catches a number too large for the type.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  if constexpr (std::is_signed_v<T>) {
    constexpr U max = static_cast<U>(std::numeric_limits<T>::max());
    if (negative) {
      // A negative value may go one past the positive maximum: for 64 bits, 9223372036854775808 is
      // the lowest value's magnitude. It is returned as min() because its positive form does not
      // fit the type.
      if (magnitude > max + 1) return std::nullopt;
      return magnitude == max + 1 ? std::numeric_limits<T>::min() : -static_cast<T>(magnitude);
    }
    if (magnitude > max) return std::nullopt;
    return static_cast<T>(magnitude);
  } else {
    return magnitude;
  }
}

}  // namespace

// `relative` must have no leading slash: joining an absolute path would replace the root, and a
// test's fake folder would be bypassed.
std::optional<std::string> Machine::read(const fs::path& relative) const {
  auto head = files->read_head(root / relative, READ_LIMIT);
  if (!head) return std::nullopt;
  return std::move(head->bytes);
}

// The zones are listed through the member, not the parameter, which has been moved from by then.
// This relies on `machine` being declared before `thermal_zones`.
Sampler::Sampler(Machine m) : machine(std::move(m)), thermal_zones(thermal_zone_files(machine)) {}

std::optional<std::uint64_t> meminfo_bytes(std::string_view meminfo, std::string_view key) {
  std::size_t at = 0;
  while (at <= meminfo.size()) {
    std::size_t end = meminfo.find('\n', at);
    // A last line without a newline is still read; `at` then passes the end and stops the loop.
    if (end == std::string_view::npos) end = meminfo.size();
    const std::string_view line = meminfo.substr(at, end - at);
    at = end + 1;
    // The colon must follow the key at once, so "Active" does not match the line "Active(anon):".
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    std::string_view value = trim(line.substr(key.size() + 1));
    while (value.ends_with("kB")) value.remove_suffix(2);
    // "MemTotal:  2048 kB" has become "2048" here and returns 2097152.
    const auto kib = decimal<std::uint64_t>(trim(value));
    if (!kib || *kib > std::numeric_limits<std::uint64_t>::max() / 1024) continue;
    return *kib * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> resident_pages(std::string_view statm) {
  const auto f = fields(statm);
  if (f.size() < 2) return std::nullopt;
  return decimal<std::uint64_t>(f[1]);
}

std::optional<std::uint64_t> cpu_ticks(std::string_view stat) {
  // For "7 (a) b) S 1 ..." the cut falls after the second ")", so the state "S" is field 0
  // whatever the name holds.
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  const auto f = fields(stat.substr(close + 1));
  // After the name: state, ppid, ... with user time 12th and system 13th.
  if (f.size() < 13) return std::nullopt;
  const auto user = decimal<std::uint64_t>(f[11]);
  const auto system = decimal<std::uint64_t>(f[12]);
  // The sum is checked by subtracting from the maximum, since adding first could wrap unnoticed.
  if (!user || !system || *system > std::numeric_limits<std::uint64_t>::max() - *user)
    return std::nullopt;
  return *user + *system;
}

std::optional<float> parse_temp(std::string_view text) {
  const auto milli = decimal<std::int64_t>(trim(text));
  if (!milli) return std::nullopt;
  const float degrees = static_cast<float>(static_cast<double>(*milli) / 1000.0);
  // "42500" gives 42.5 and passes; "0" gives 0 and is dropped, so an idle sensor is not shown as a
  // temperature.
  if (!(degrees > 0.0f && degrees < 150.0f)) return std::nullopt;
  return degrees;
}

std::vector<fs::path> thermal_zone_files(const Machine& machine) {
  std::vector<fs::path> out;
  auto entries = machine.files->list(machine.root / "sys/class/thermal");
  if (!entries) return out;
  for (const auto& entry : *entries) {
    // The folder also lists cooling devices, which have other names.
    if (!entry.name.starts_with("thermal_zone")) continue;
    fs::path temp = fs::path("sys/class/thermal") / entry.name / "temp";
    auto text = machine.read(temp);
    // Paths are kept relative to the root, as Machine::read expects them. A zone without a valid
    // temperature now is left out for the whole life of a Sampler.
    if (text && parse_temp(*text)) out.push_back(std::move(temp));
  }
  return out;
}

std::vector<std::uint64_t> max_cpu_freqs(std::uint32_t first, std::uint32_t count,
                                         const Machine& machine) {
  std::vector<std::uint64_t> out;
  for (std::uint32_t i = first; i < count; ++i) {
    auto text = machine.read("sys/devices/system/cpu/cpu" + std::to_string(i) +
                             "/cpufreq/cpuinfo_max_freq");
    // Skipped processors leave no gap, so a position in the result is not a processor number.
    if (!text) continue;
    if (auto freq = decimal<std::uint64_t>(trim(*text))) out.push_back(*freq);
  }
  return out;
}

std::optional<SystemStats> read_system_stats(Sampler& sampler, std::uint32_t threads) {
  const Machine& m = sampler.machine;
  auto statm = m.read("proc/self/statm");
  auto stat = m.read("proc/self/stat");
  // The process's own files are required; without meminfo the report still goes out, with its
  // memory figures at 0.
  if (!statm || !stat) return std::nullopt;
  const std::string meminfo = m.read("proc/meminfo").value_or(std::string());
  const auto pages = resident_pages(*statm);
  if (!pages) return std::nullopt;
  const auto total = meminfo_bytes(meminfo, "MemTotal");
  const auto available = meminfo_bytes(meminfo, "MemAvailable");

  const auto now = m.time().monotonic();
  const auto ticks = cpu_ticks(*stat);
  // Leaving here keeps the earlier CPU reading, so the next report measures over the longer span.
  if (!ticks) return std::nullopt;
  float cpu_percent = 0;
  if (sampler.last_cpu) {
    const double seconds = std::chrono::duration<double>(now - sampler.last_cpu->at).count();
    // Two readings at the same instant would divide by zero; the figure stays 0.
    if (seconds > 0) {
      const std::uint64_t spent =
          *ticks > sampler.last_cpu->ticks ? *ticks - sampler.last_cpu->ticks : 0;
      // 150 ticks over 2 seconds, at 100 ticks a second, are 1.5 seconds of work: 75 per cent.
      // Several busy cores can exceed 100.
      cpu_percent =
          static_cast<float>(static_cast<double>(spent) / sampler.ticks_per_second / seconds * 100);
    }
  }
  // Replaced only after the difference is taken, or each report would compare the reading with
  // itself.
  sampler.last_cpu = CpuReading{*ticks, now};

  std::optional<float> hottest;
  for (const auto& zone : sampler.thermal_zones) {
    auto text = m.read(zone);
    if (!text) continue;
    if (auto degrees = parse_temp(*text); degrees && (!hottest || *degrees > *hottest))
      hottest = degrees;
  }

  SystemStats s;
  // A page count beyond what 64 bits of bytes hold is no real process;
  // the figure stays at its most rather than wrapping to a small one.
  s.rss_bytes = *pages > std::numeric_limits<std::uint64_t>::max() / PAGE_BYTES
                    ? std::numeric_limits<std::uint64_t>::max()
                    : *pages * PAGE_BYTES;
  // This is MemAvailable, which counts memory the kernel can reclaim, not just unused pages.
  s.free_bytes = available.value_or(0);
  s.total_bytes = total.value_or(0);
  s.cpu_percent = cpu_percent;
  s.threads = threads;
  s.cores = m.cores();
  s.temp_c = hottest;
  return s;
}

HardwareReport hardware_report(const Machine& machine) {
  HardwareReport r;
  const std::string meminfo = machine.read("proc/meminfo").value_or(std::string());
  r.total_ram_bytes = meminfo_bytes(meminfo, "MemTotal");
  r.available_ram_bytes = meminfo_bytes(meminfo, "MemAvailable");
  r.cores = machine.cores();
  const auto freqs = max_cpu_freqs(0, r.cores, machine);
  // When no frequency file reads, `fast_cores` stays absent rather than 0.
  if (!freqs.empty()) {
    const std::uint64_t lowest = *std::min_element(freqs.begin(), freqs.end());
    const auto faster = static_cast<std::uint32_t>(
        std::count_if(freqs.begin(), freqs.end(), [&](std::uint64_t f) { return f > lowest; }));
    // Frequencies 1800, 1800, 2400 and 3000 give 2 fast cores. Four equal ones give 4, since none
    // is slower than the rest.
    r.fast_cores = faster > 0 ? faster : static_cast<std::uint32_t>(freqs.size());
  }
  return r;
}

}  // namespace quarl::llm::hardware
