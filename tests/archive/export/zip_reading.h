#pragma once
// Reads an archive back the way other programs do: `unzip -t` tests every
// entry, and Python's zipfile lists each entry's name, method, CRC, time,
// mode and bytes, so a test checks the archive against readers that are not
// ours.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quarl::testing {

struct ReadEntry {
  std::string name;
  int method = -1;
  std::uint32_t crc = 0;
  std::string time;  // "Y-M-D h:m:s"
  unsigned mode = 0;
  std::uint64_t size = 0;
  std::string bytes;  // empty unless asked for
  bool operator==(const ReadEntry&) const = default;
};

inline std::string run_out(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  if (status) *status = rc;
  return out;
}

// True when `unzip -t` finds no fault.
inline bool unzip_tests_clean(const std::filesystem::path& archive) {
  int status = -1;
  (void)run_out("unzip -tqq '" + archive.string() + "' >/dev/null 2>&1", &status);
  return status == 0;
}

inline std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Every entry, in the archive's order; `with_bytes` reads each one whole
// (and so checks its CRC too).
inline std::vector<ReadEntry> python_entries(const std::filesystem::path& archive,
                                             bool with_bytes = true) {
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "rows = []\n"
      // Written at once, also when a read fails: with PYTHONUNBUFFERED set,
      // a print a line is a write a line, seconds for many entries.
      "try:\n"
      "    for i in z.infolist():\n"
      "        d = z.read(i).hex() if sys.argv[2] == '1' else ''\n"
      "        t = '%d-%d-%d %d:%d:%d' % i.date_time\n"
      "        rows.append(' '.join(map(str, (i.filename.encode().hex(), i.compress_type, i.CRC,"
      " t, oct(i.external_attr >> 16), i.file_size, d or '-'))))\n"
      "finally:\n"
      "    sys.stdout.write(''.join(r + '\\n' for r in rows))\n";
  const auto script_path = archive.parent_path() / "read_zip.py";
  {
    std::ofstream f(script_path);
    f << script;
  }
  const auto out = run_out("python3 '" + script_path.string() + "' '" + archive.string() + "' " +
                           (with_bytes ? "1" : "0") + " 2>&1");
  std::filesystem::remove(script_path);
  std::vector<ReadEntry> entries;
  std::size_t at = 0;
  while (at < out.size()) {
    const auto end = out.find('\n', at);
    const std::string line =
        out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    char name[8192], date[64], clock[64], mode[32];
    std::vector<char> bytes(line.size() + 1);
    int method = 0;
    unsigned long crc = 0;
    unsigned long long size = 0;
    if (std::sscanf(line.c_str(), "%8191s %d %lu %63s %63s %31s %llu %s", name, &method, &crc, date,
                    clock, mode, &size, bytes.data()) != 8) {
      ReadEntry bad;
      bad.name = "unreadable line: " + line;
      entries.push_back(std::move(bad));
      continue;
    }
    ReadEntry e;
    e.name = unhex(name);
    e.method = method;
    e.crc = static_cast<std::uint32_t>(crc);
    e.time = std::string(date) + " " + clock;
    e.mode = static_cast<unsigned>(std::stoul(std::string(mode).substr(2), nullptr, 8));
    e.size = size;
    if (std::string(bytes.data()) != "-") e.bytes = unhex(bytes.data());
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace quarl::testing
