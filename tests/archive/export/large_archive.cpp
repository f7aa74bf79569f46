// Archives past 4 GiB: a listed file of 4,294,967,295 bytes takes the large
// form and one of 4,294,967,294 does not. Sparse files keep the sources
// small, but the archive is 8 GiB of real bytes and takes minutes, so this
// program is labelled `large` and left out of the test run (ctest -L large
// runs it).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/export/sink.h"
#include "archive/export/walk.h"
#include "archive/export/write_zip.h"
#include "archive/export/zip_reading.h"
#include "support/temp_dir.h"

namespace quarl::export_ {
namespace {

namespace fs = std::filesystem;

void sparse(const fs::path& p, std::uint64_t size) {
  fs::create_directories(p.parent_path());
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

TEST(LargeArchive, TheLargeFormStartsAt4294967295Bytes) {
  testing::TempDir dir;
  sparse(dir / "src/a.bin", 0xFFFFFFFFull);
  sparse(dir / "src/b.bin", 0xFFFFFFFEull);
  auto files = walk(files::system(), {{dir / "src", "video"}});
  ASSERT_TRUE(files);
  std::atomic<bool> cancel{false};
  const auto out = dir / "big.zip";
  auto outcome =
      write_zip(std::make_unique<FileSink>(std::move(*files::system().create(out, 0644))),
                "big.zip", *files, {}, {"Pellow.md", "1.3.0", "t", "p"}, 0, 0, cancel, {},
                files::system(), quarl::clock::system());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->written, fs::file_size(out));
  EXPECT_TRUE(testing::unzip_tests_clean(out));

  // Each entry's size and the version its local header needs (4.5 for the
  // large form), as Python reads them.
  {
    std::ofstream f(dir / "heads.py");
    f << "import sys, zipfile, struct\n"
         "z = zipfile.ZipFile(sys.argv[1])\n"
         "fp = open(sys.argv[1], 'rb')\n"
         "for i in z.infolist():\n"
         "    fp.seek(i.header_offset)\n"
         "    head = fp.read(30)\n"
         "    print(i.filename, i.file_size, struct.unpack('<H', head[4:6])[0])\n";
  }
  const auto heads =
      testing::run_out("python3 '" + (dir / "heads.py").string() + "' '" + out.string() + "'");
  EXPECT_EQ(heads,
            "big/manifest.json 130 20\n"
            "big/video/a.bin 4294967295 45\n"
            "big/video/b.bin 4294967294 20\n");
}

}  // namespace
}  // namespace quarl::export_
