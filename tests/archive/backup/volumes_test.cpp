/*
 * Lays out small sys, dev and proc trees in a temporary folder and points LinuxVolumes at them, so
 * removable drives can be tested without hardware. Mountinfo ties a device number to a mount
 * point, the links under sys/dev/block lead from that number to the partition and its disk, and
 * those under dev/disk/by-label give the name to show. Tests mostly change the mountinfo text and
 * keep the devices. The parsing helpers are tried on plain strings, and the space query on a real
 * folder.
 */
#include "archive/backup/volumes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.h"

namespace quarl::backup {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// A system tree as the kernel and udev lay it out: a USB stick's
// partition, an SD card the kernel marks fixed (its type says what it is),
// a fixed disk, a loop device, a bind mount of a part of the stick and a
// second mount of it.
struct SystemTree : ::testing::Test {
  testing::TempDir dir;
  // Has to stay below dir: members are initialised in the order they are declared, and this one
  // reads dir.
  fs::path root = dir.path();

  // The number is the major:minor pair that mountinfo uses. An empty part means a disk without
  // partitions. The removable flag belongs to the disk, so a partition's own folder has none.
  void block(const std::string& number, const std::string& disk, const std::string& part,
             const char* removable) {
    const fs::path devices = root / "sys/devices/platform" / disk;
    write_file(devices / "removable", std::string(removable) + "\n");
    // Relative to the folder the link lies in: 8:17 points to ../../devices/platform/sdb/sdb1,
    // which from sys/dev/block leads to sys/devices/platform/sdb/sdb1.
    fs::path target = fs::path("../../devices/platform") / disk;
    if (!part.empty()) {
      write_file(devices / part / "partition", "1\n");
      target /= part;
    }
    fs::create_directories(root / "sys/dev/block");
    // Throws if the link is already there, so a number can be added once per tree.
    fs::create_symlink(target, root / "sys/dev/block" / number);
  }
  // udev's link to the device's node, which is there as it is on a system.
  void label(const std::string& escaped, const std::string& device) {
    write_file(root / "dev" / device, "");
    fs::create_directories(root / "dev/disk/by-label");
    fs::create_symlink("../../" + device, root / "dev/disk/by-label" / escaped);
  }

  void SetUp() override {
    block("8:17", "sdb", "sdb1", "1");
    block("179:1", "mmcblk0", "mmcblk0p1", "0");
    write_file(root / "sys/devices/platform/mmcblk0/device/type", "SD\n");
    block("8:1", "sda", "sda1", "0");
    block("7:0", "loop0", "", "0");
    // Labels carry udev's \x escapes. The trailing space here and the leading em space of the
    // card's label have to be trimmed, as the expected names are "My Stick" and "Card".
    label("My\\x20Stick\\x20", "sdb1");
    label("\\xe2\\x80\\x83Card", "mmcblk0p1");
    label("ROOT", "sda1");
    // The fourth field is the part of the file system that is mounted: /photos marks the bind
    // mount, / the two whole mounts of the stick. The space in a mount point is written \040.
    write_file(root / "proc/self/mountinfo",
               "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
               "30 22 8:17 /photos /home/u/photos rw shared:5 - vfat /dev/sdb1 rw\n"
               "31 22 8:17 / /media/u/My\\040Stick rw,nosuid shared:6 - vfat /dev/sdb1 rw\n"
               "32 22 8:17 / /mnt/again rw shared:6 - vfat /dev/sdb1 rw\n"
               "33 22 179:1 / /media/u/CARD rw - exfat /dev/mmcblk0p1 rw\n"
               "34 22 7:0 / /snap/core rw - squashfs /dev/loop0 ro\n"
               "broken line\n"
               "35 22 0:45 / /proc rw - proc proc rw\n");
  }
};

TEST_F(SystemTree, ListsTheStickAndTheCardOnce) {
  LinuxVolumes volumes(files::system(), root);
  auto found = volumes.removable_volumes();
  // Sorted so that the comparison does not depend on the order in which volumes are found.
  std::sort(found.begin(), found.end(),
            [](const Volume& a, const Volume& b) { return a.device < b.device; });
  // Of the stick's two whole mounts, the one on the earlier line is listed.
  EXPECT_EQ(found, (std::vector<Volume>{{"/media/u/CARD", "mmcblk0p1", "Card"},
                                        {"/media/u/My Stick", "sdb1", "My Stick"}}));
}

// The system disk is never offered, whatever it says of itself: a machine
// whose root is on eMMC (a memory card the kernel marks fixed, whose type
// is not "SD"), a stick holding the application's data, and an SD card
// that holds "/". A card that says it is removable counts without a type.
TEST_F(SystemTree, NeverOffersTheSystemDiskOrTheOneHoldingTheData) {
  struct Row {
    const char* what;
    std::string mountinfo;
    std::vector<fs::path> held;
    std::vector<std::string> devices;
  };
  // Both partitions belong to mmcblk1, so the first row has a second mount on the root's own disk.
  // In the second row the root is elsewhere, and the partition must stay out all the same.
  block("179:32", "mmcblk1", "mmcblk1p2", "0");
  block("179:33", "mmcblk1", "mmcblk1p1", "0");
  write_file(root / "sys/devices/platform/mmcblk1/device/type", "MMC\n");
  block("179:64", "mmcblk2", "mmcblk2p1", "1");
  const std::string card = "33 22 179:1 / /media/u/CARD rw - exfat /dev/mmcblk0p1 rw\n";
  const std::string stick = "31 22 8:17 / /media/u/STICK rw - vfat /dev/sdb1 rw\n";
  // The held path in the third row is never created; it lies below the stick's mount point, which
  // rules out sdb1 and leaves the card.
  const Row rows[] = {
      {"root on eMMC, its boot partition too",
       "22 1 179:32 / / rw - ext4 /dev/mmcblk1p2 rw\n"
       "23 22 179:33 / /boot rw - vfat /dev/mmcblk1p1 rw\n" +
           card + stick,
       {},
       {"mmcblk0p1", "sdb1"}},
      {"an eMMC that holds nothing of ours is still no SD card",
       "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n23 22 179:33 / /mnt/emmc rw - vfat x rw\n" + card,
       {},
       {"mmcblk0p1"}},
      {"the data on the stick",
       "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n" + card + stick,
       {"/media/u/STICK/share/com.orvenworks.quarl"},
       {"mmcblk0p1"}},
      {"root on the SD card", "22 1 179:1 / / rw - ext4 /dev/mmcblk0p1 rw\n" + stick, {}, {"sdb1"}},
      {"a card reader's card marked removable",
       "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n40 22 179:64 / /media/u/R rw - vfat x rw\n",
       {},
       {"mmcblk2p1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    write_file(root / "proc/self/mountinfo", row.mountinfo);
    std::vector<std::string> devices;
    for (const Volume& v : LinuxVolumes(files::system(), root, row.held).removable_volumes())
      devices.push_back(v.device);
    std::sort(devices.begin(), devices.end());
    EXPECT_EQ(devices, row.devices);
  }
  // A folder added for the process counts as the held ones do.
  write_file(root / "proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n" + stick);
  // One volume is found first, which shows that the empty list below comes from the folder added
  // in between. That folder is kept outside the LinuxVolumes object, since a newly made one heeds
  // it.
  EXPECT_EQ(LinuxVolumes(files::system(), root).removable_volumes().size(), 1u);
  never_offer_disk_of("/media/u/STICK/data");
  EXPECT_EQ(LinuxVolumes(files::system(), root).removable_volumes(), std::vector<Volume>{});
}

TEST(Volumes, TheMountHoldingAPathIsTheDeepestAndTheLastOfEquals) {
  // /home is mounted twice, and the later 8:33 covers 8:2. The bind mount at /home/u/photos counts
  // here although it is not a whole mount, but photoshop is not below it: a match has to end at a
  // path separator.
  const std::string mountinfo =
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "23 22 8:2 / /home rw - ext4 /dev/sda2 rw\n"
      "24 23 8:17 /photos /home/u/photos rw - vfat /dev/sdb1 rw\n"
      "25 22 8:33 / /home rw - ext4 /dev/sdc1 rw\n"
      "26 22 8:49 / /media/a\\040b rw - vfat /dev/sdd1 rw\n"
      "broken line\n";
  EXPECT_EQ(device_holding(mountinfo, "/"), "8:1");
  EXPECT_EQ(device_holding(mountinfo, "/etc/x"), "8:1");
  EXPECT_EQ(device_holding(mountinfo, "/home/u/.local"), "8:33");
  EXPECT_EQ(device_holding(mountinfo, "/home/u/photos/p.png"), "8:17");
  EXPECT_EQ(device_holding(mountinfo, "/home/u/photoshop"), "8:33");
  EXPECT_EQ(device_holding(mountinfo, "/media/a b/x"), "8:49");
  EXPECT_EQ(device_holding("broken\n", "/"), std::nullopt);
}

TEST_F(SystemTree, NothingMountedIsNothingListed) {
  write_file(root / "proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
  EXPECT_EQ(LinuxVolumes(files::system(), root).removable_volumes(), std::vector<Volume>{});
  // A root without any of the trees gives an empty list, not an error.
  EXPECT_EQ(LinuxVolumes(files::system(), dir / "nowhere").removable_volumes(),
            std::vector<Volume>{});
}

TEST(Volumes, EscapesAndLabels) {
  // An escape is a backslash and three octal digits: \040 is 32, a space, \011 is 9, a tab, and
  // \134 is 92, a backslash. One that is too short, or has a digit above 7, stays as written.
  EXPECT_EQ(decode_octal_escapes("/media/a\\040b\\011c\\134d"), "/media/a b\tc\\d");
  EXPECT_EQ(decode_octal_escapes("tail\\04"), "tail\\04");
  EXPECT_EQ(decode_octal_escapes("\\999"), "\\999");
  EXPECT_EQ(decode_label("BACKUP"), "BACKUP");
  EXPECT_EQ(decode_label("\\x20\\x20"), "");
  EXPECT_EQ(decode_label("a\\x2fb"), "a/b");
  // The byte ff cannot occur in UTF-8, so it becomes the replacement character U+FFFD, whose bytes
  // are EF BF BD.
  EXPECT_EQ(decode_label("bad\\xff"), "bad\xEF\xBF\xBD");
  EXPECT_EQ(decode_label("\\xzz\\x4"), "\\xzz\\x4");
  // The second line lacks the lone dash and the fields after it, so it gives no mount.
  EXPECT_EQ(whole_mounts("1 2 8:1 / /a rw - x y z\n3 4 8:2 / /b rw shared:1\n"),
            (std::vector<Mount>{{"8:1", "/a"}}));
}

TEST(Volumes, TheSpaceOfARealFolder) {
  testing::TempDir dir;
  auto space = LinuxVolumes(files::system()).space(dir.path().string());
  ASSERT_TRUE(space);
  EXPECT_GT(space->total, 0u);
  EXPECT_LE(space->free, space->total);
  // A folder that does not exist gives no value, so a caller can tell it from a full disk.
  EXPECT_FALSE(LinuxVolumes(files::system()).space((dir / "missing").string()));
}

}  // namespace
}  // namespace quarl::backup
