/*
 * Lists the removable volumes that are mounted and measures the space on one. A listing reads the
 * mount table once, turns the paths that must not be offered into disks through sys, gathers
 * labels from udev's links, and then filters the mounts against all three. Disks, not partitions,
 * are compared, so one held partition rules out its whole disk. Paths held for the whole process
 * sit in a list behind a mutex, and a path added there counts from the next listing on.
 */
#include "archive/backup/volumes.h"

#include <sys/statvfs.h>

#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "base/hex.h"
#include "files/files.h"
#include "base/unicode.h"

namespace quarl::backup {
namespace {

namespace fs = std::filesystem;

// The fields are views into `line`, so its text must outlive them. A run of spaces gives no empty
// field.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// A failed read gives an empty string, which equals neither "1" nor "SD", so a missing attribute
// counts as a no.
std::string first_line(files::Files& files, const fs::path& file) {
  auto text = files.read(file);
  if (!text) return {};
  std::string_view v = *text;
  return std::string(v.substr(0, v.find('\n')));
}

// Removable disks say so, except SD cards, which the kernel often marks
// fixed though they come and go like sticks. Other memory cards (eMMC) are
// soldered in.
bool removable_disk(files::Files& files, const fs::path& disk) {
  return first_line(files, disk / "removable") == "1" ||
         first_line(files, disk / "device/type") == "SD";
}

// A block device's folder in sys, by its device number.
std::optional<fs::path> device_folder(files::Files& files, const fs::path& system_root,
                                      const std::string& number) {
  // The entries here are links named like "8:1"; resolving one gives the real folder, whose parent
  // and file name the callers rely on.
  auto device = files.canonical(system_root / "sys/dev/block" / number);
  if (!device) return std::nullopt;
  return *device;
}

// The disk (not the partition) a device's folder in sys belongs to.
fs::path disk_of_device(files::Files& files, const fs::path& device) {
  // A partition's folder holds a "partition" entry and lies inside its disk's: ".../sdb/sdb1"
  // gives ".../sdb".
  return files.stat(device / "partition") ? device.parent_path() : device;
}

// Whether `path` is `folder` or lies below it, part by part.
bool lies_in(const fs::path& path, const fs::path& folder) {
  // Comparing parts rather than characters keeps "/media/ab" out of "/media/a".
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
    ++p;
  }
  return true;
}

std::mutex source_mutex;
std::vector<fs::path> never_offered;  // guarded by source_mutex

}  // namespace

std::string decode_octal_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      bool octal = true;
      int value = 0;
      for (std::size_t k = 1; k <= 3; ++k) {
        char c = text[i + k];
        if (c < '0' || c > '7') {
          octal = false;
          break;
        }
        value = value * 8 + (c - '0');
      }
      // "\040" gives 4 * 8 = 32, a space. "\400" would be 256, more than a byte, and stays as
      // text.
      if (octal && value <= 0xff) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::vector<Mount> whole_mounts(std::string_view mountinfo) {
  std::vector<Mount> out;
  std::set<std::string> seen;
  std::size_t start = 0;
  while (start < mountinfo.size()) {
    std::size_t end = mountinfo.find('\n', start);
    if (end == std::string_view::npos) end = mountinfo.size();
    auto fields = fields_of(mountinfo.substr(start, end - start));
    // Moved on before any `continue`, or a skipped line would be read forever.
    start = end + 1;
    // id, parent, major:minor, root, mount point, options, optional
    // fields, "-", type, source, super options.
    if (fields.size() < 7) continue;
    bool separated = false;
    // Optional fields may be absent, so the "-" can stand as early as index 6.
    for (std::size_t k = 6; k < fields.size(); ++k) separated = separated || fields[k] == "-";
    if (!separated || fields[3] != "/") continue;  // a bind mount of a part of a file system
    std::string device(fields[2]);
    // The number is recorded only after the root check, so a partial bind mount listed first does
    // not use up its device. Later whole mounts of the same device are dropped.
    if (device.find(':') == std::string::npos || !seen.insert(device).second) continue;
    out.push_back({std::move(device), decode_octal_escapes(fields[4])});
  }
  return out;
}

std::string decode_label(std::string_view name) {
  std::string raw;
  raw.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
      int hi = base::hex_value(name[i + 2]);
      int lo = base::hex_value(name[i + 3]);
      if (hi >= 0 && lo >= 0) {
        raw += static_cast<char>(hi * 16 + lo);
        i += 3;
        continue;
      }
    }
    raw += name[i];
  }
  // Decoded only once all bytes are joined, since one character may span several escapes, as
  // "\xc3\xa9" does.
  return std::string(unicode::trim(unicode::lossy_utf8(raw)));
}

std::optional<std::string> device_holding(std::string_view mountinfo, const fs::path& path) {
  std::optional<std::string> best;
  std::ptrdiff_t best_depth = 0;
  std::size_t start = 0;
  while (start < mountinfo.size()) {
    std::size_t end = mountinfo.find('\n', start);
    if (end == std::string_view::npos) end = mountinfo.size();
    auto fields = fields_of(mountinfo.substr(start, end - start));
    start = end + 1;
    if (fields.size() < 7 || fields[2].find(':') == std::string_view::npos) continue;
    const fs::path point(decode_octal_escapes(fields[4]));
    if (!point.is_absolute() || !lies_in(path, point)) continue;
    const std::ptrdiff_t depth = std::distance(point.begin(), point.end());
    // The deepest mount point wins: for "/home/a", "/home" (depth 2) beats "/" (depth 1). On a tie
    // the later line wins, as a later mount covers the earlier one.
    if (!best || depth >= best_depth) {
      best = std::string(fields[2]);
      best_depth = depth;
    }
  }
  return best;
}

void never_offer_disk_of(fs::path path) {
  std::lock_guard lock(source_mutex);
  never_offered.push_back(std::move(path));
}

std::vector<Volume> LinuxVolumes::removable_volumes() {
  std::vector<Volume> out;
  auto mountinfo = files_->read(system_root_ / "proc/self/mountinfo");
  if (!mountinfo) return out;

  std::vector<fs::path> held = held_;
  // The disk under the root folder is held whatever the caller passed.
  held.emplace_back("/");
  {
    // Locked only for the copy, so no file is read under the mutex.
    std::lock_guard lock(source_mutex);
    held.insert(held.end(), never_offered.begin(), never_offered.end());
  }
  std::set<fs::path> held_disks;
  for (const fs::path& path : held) {
    if (auto number = device_holding(*mountinfo, path)) {
      if (auto device = device_folder(*files_, system_root_, *number))
        held_disks.insert(disk_of_device(*files_, *device));
    }
  }

  // udev's links name the device nodes, each a node of its own, so what a
  // link resolves to is named as its device.
  std::map<std::string, std::string> labels;  // by device name
  const fs::path by_label = system_root_ / "dev/disk/by-label";
  if (auto entries = files_->list(by_label)) {
    for (const files::Entry& e : *entries) {
      if (e.stat.kind != files::Kind::link) continue;
      auto target = files_->canonical(by_label / e.name);
      if (!target) continue;
      // When two links lead to one device, the first label listed stays.
      labels.emplace(target->filename().native(), decode_label(e.name));
    }
  }

  for (const Mount& m : whole_mounts(*mountinfo)) {
    auto found = device_folder(*files_, system_root_, m.device_number);
    // File systems without a block device, such as proc, have no folder in sys and drop out here.
    if (!found) continue;
    const fs::path& device = *found;
    fs::path disk = disk_of_device(*files_, device);
    if (!removable_disk(*files_, disk) || held_disks.contains(disk)) continue;
    std::string name = device.filename().native();
    auto label = labels.find(name);
    out.push_back({m.mount_point, name, label == labels.end() ? std::string() : label->second});
  }
  return out;
}

std::optional<Space> LinuxVolumes::space(const std::string& root) {
  struct statvfs st {};
  if (::statvfs(root.c_str(), &st) != 0) return std::nullopt;
  // Widened before multiplying: 2,000,000 blocks of 4096 bytes exceed 32 bits. `f_bavail` leaves
  // out blocks reserved for privileged users.
  return Space{static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize,
               static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize};
}

}  // namespace quarl::backup
