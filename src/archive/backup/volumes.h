#pragma once
// The removable volumes of the system and their free space, behind one
// small interface so tests bring drives of their own. On Linux a volume is
// a mounted file system on a removable disk or a memory card; one that is
// not mounted (a card reader with no card) is not there.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"

namespace quarl::backup {

struct Volume {
  std::string root;    // the mount point
  std::string device;  // the kernel's name of the block device, "sdb1"
  std::string label;   // the file system's label, trimmed; empty when none

  bool operator==(const Volume&) const = default;
};

struct Space {
  std::uint64_t free = 0;   // bytes the user may still write
  std::uint64_t total = 0;  // the volume's size in bytes
};

class VolumeSource {
 public:
  virtual ~VolumeSource() = default;
  // The removable volumes mounted now, in no particular order.
  virtual std::vector<Volume> removable_volumes() = 0;
  // The free and total bytes of a volume's root; none when not known.
  virtual std::optional<Space> space(const std::string& root) = 0;
};

// The system's volumes, read from the files the kernel and udev keep below
// `system_root` ("/" for the real system; tests hand in a tree of their
// own): proc/self/mountinfo, sys/dev/block and dev/disk/by-label. A disk
// counts when the kernel marks it removable or it is an SD card (its
// device/type reads "SD"; an eMMC or other memory card says otherwise), and
// never when it holds "/", one of `held` or a path given to
// never_offer_disk_of, whatever it says of itself: the system disk is no
// backup drive. The paths are as the mount table names them.
// The kernel's and udev's files are read through `files`.
class LinuxVolumes final : public VolumeSource {
 public:
  explicit LinuxVolumes(files::Files& files, std::filesystem::path system_root = "/",
                        std::vector<std::filesystem::path> held = {})
      : files_(&files), system_root_(std::move(system_root)), held_(std::move(held)) {}

  std::vector<Volume> removable_volumes() override;
  std::optional<Space> space(const std::string& root) override;

 private:
  files::Files* files_;
  std::filesystem::path system_root_;
  std::vector<std::filesystem::path> held_;
};

// Adds `path` (the application's data folder) to what the system's volumes
// never offer the disk of, for the rest of the process.
void never_offer_disk_of(std::filesystem::path path);

// One mount of a whole file system, as mountinfo tells it.
struct Mount {
  std::string device_number;  // "8:17"
  std::string mount_point;    // escapes decoded

  bool operator==(const Mount&) const = default;
};

// The mounts of whole file systems in mountinfo's text, one per device
// (the first one listed kept). Lines that do not read are skipped.
std::vector<Mount> whole_mounts(std::string_view mountinfo);

// The device number of the mount that holds `path` in mountinfo's text: the
// one with the longest mount point that is `path` or a folder above it, the
// last listed of equals (it is mounted over the others). None when no line
// reads.
std::optional<std::string> device_holding(std::string_view mountinfo,
                                          const std::filesystem::path& path);

// mountinfo's "\040"-style octal escapes decoded.
std::string decode_octal_escapes(std::string_view text);

// A name in /dev/disk/by-label with udev's "\xHH" escapes decoded, bytes
// that are not UTF-8 shown as U+FFFD and Unicode white space trimmed.
std::string decode_label(std::string_view name);

}  // namespace quarl::backup
