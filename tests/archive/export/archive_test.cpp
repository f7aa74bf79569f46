// The export's archive: names, the walk, times, and archives written by the
// writer and read back by unzip and Python's zipfile.

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/export/names.h"
#include "archive/export/sink.h"
#include "archive/export/walk.h"
#include "archive/export/write_zip.h"
#include "archive/export/zip_time.h"
#include "archive/export/zip_writer.h"
#include "archive/export/zip_reading.h"
#include "support/fake_clock.h"
#include "support/faulty_files.h"
#include "support/temp_dir.h"

namespace quarl::export_ {
namespace {

namespace fs = std::filesystem;
using quarl::testing::TempDir;
using quarl::testing::write_file;

// Computes the CRC-32 that a zip entry carries, straight from zlib with its initial value 0, so
// the readers' values are checked against the plain bytes and not against the writer's own sums.
std::uint32_t crc_of(const std::string& s) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

std::vector<std::string> entries_of(const std::vector<ExportFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.entry);
  return out;
}

// A new archive file at `p`, in place of one a run before left there.
std::unique_ptr<Sink> file_at(const fs::path& p) {
  // Removing a path that does not exist is no error, so the first run in a fresh folder passes
  // here too.
  fs::remove(p);
  return std::make_unique<FileSink>(std::move(*files::system().create(p, 0644)));
}

// Shared by every write_zip call in these tests. ArchiveReadsBackInOtherReaders spells these
// values out again in its expected manifest, so a change here must be made there as well.
const ManifestBase BASE{.app = "Pellow.md",
                        .binary = "1.3.0",
                        .exported = "2026-03-01T10:00:00.000Z",
                        .page = "20260301100000"};

TEST(ArchiveName, TakesPlainZipNamesOnly) {
  // The longest accepted name has 96 characters before the suffix, 100 in all.
  for (const std::string& ok : std::vector<std::string>{"a.zip", "Pellow-2026.03.01_10-00.zip",
                                                        std::string(96, 'a') + ".zip"}) {
    EXPECT_TRUE(is_archive_name(ok)) << ok;
  }
  // One character more, 101 in all, is refused. The name with a NUL is built with its length, 7,
  // because the constructor without one would stop at the NUL and test just "a".
  for (const std::string& bad :
       {std::string(97, 'a') + ".zip", std::string(".a.zip"), std::string("a.ZIP"),
        std::string("a b.zip"), std::string("\xc3\xa9.zip"), std::string(".zip"),
        std::string("a/b.zip"), std::string("../a.zip"), std::string("/a.zip"),
        std::string("a\0b.zip", 7), std::string("..zip"), std::string("a.zip.gz")}) {
    EXPECT_FALSE(is_archive_name(bad)) << bad;
  }
  // The folder is the name without its .zip. A name lacking the suffix comes back whole, and a
  // space that is_archive_name refuses is no obstacle here.
  EXPECT_EQ(root_folder("Pellow 1.zip"), "Pellow 1");
  EXPECT_EQ(root_folder("plain"), "plain");
}

TEST(ArchiveName, NotesAndCompressionByEntryName) {
  struct Case {
    std::string entry;
    bool note;
    Method method;
  };
  // The two rules treat case differently: a note must end in lowercase .md, while compression also
  // knows .JSON and .MD. A segment starting with a dot, folder or file, keeps an entry from being
  // a note. A dot in a folder name, as in v1.0, gives the file no extension, and files without one
  // are stored.
  for (const auto& c : std::vector<Case>{
           {"Library/Inbox/a.md", true, Method::deflated},
           {"Library/a.md", true, Method::deflated},
           {"Library/Inbox/a.MD", false, Method::deflated},
           {"Library/Inbox/.hidden.md", false, Method::deflated},
           {"Library/.quarl/notes/x.md", false, Method::deflated},
           {"Library/.a.md", false, Method::deflated},
           {"README.txt", false, Method::deflated},
           {"images/beach.JPG", false, Method::stored},
           {"Library/board.canvas", false, Method::deflated},
           {"images/noext", false, Method::stored},
           {"images/v1.0/noext", false, Method::stored},
           {"images/trailing.", false, Method::stored},
           {"recordings/a.wav", false, Method::stored},
           {"Library/data.JSON", false, Method::deflated},
       }) {
    EXPECT_EQ(is_note(c.entry), c.note) << c.entry;
    EXPECT_EQ(compression_of(c.entry), c.method) << c.entry;
  }
}

TEST(ZipTime, LocalTimesAtTwoSecondsFrom1980To2107) {
  // zip_time takes nanoseconds since the Unix epoch and an offset in minutes east of UTC.
  constexpr std::int64_t s = 1'000'000'000;
  const std::int64_t eve_1980 = 315'532'740;  // 1979-12-31 23:59:00 UTC
  // The offset is applied before the range is tested: 23:59 on the last day of 1979 plus 60
  // minutes is 00:59 in 1980 and is kept. With offset 0 the same instant is too early and gives
  // the default ZipTime.
  EXPECT_EQ(zip_time(eve_1980 * s, 60), (ZipTime{1980, 1, 1, 0, 59, 0}));
  EXPECT_EQ(zip_time(eve_1980 * s, 0), ZipTime{});
  EXPECT_EQ(zip_time(4'354'819'200 * s, 0), ZipTime{});  // 2108-01-01
  // The last second in range. Seconds are held in steps of two, so 59 becomes 58.
  EXPECT_EQ(zip_time(4'354'819'199 * s, 0), (ZipTime{2107, 12, 31, 23, 59, 58}));
  // Fractions are cut, not rounded: 10:01:01.999999999 gives 10:01:00, where rounding up would
  // give 10:01:02.
  EXPECT_EQ(zip_time(1'772'359'261 * s + 999'999'999, 0), (ZipTime{2026, 3, 1, 10, 1, 0}));
  EXPECT_EQ(zip_time(1'772'359'261 * s, -90), (ZipTime{2026, 3, 1, 8, 31, 0}));
  EXPECT_EQ(zip_time(-5 * s, 0), ZipTime{});
  // The DOS date packs years since 1980, month and day: 2026 gives 46, so 46 * 512 + 3 * 32 + 1 =
  // 23649. The time packs hours, minutes and half the seconds: 10 * 2048 + 1 * 32 + 0 = 20512.
  EXPECT_EQ((ZipTime{2026, 3, 1, 10, 1, 0}.dos()),
            (DosTime{.date = (46 << 9) | (3 << 5) | 1, .time = (10 << 11) | (1 << 5)}));
}

// Builds a fresh library for each test, in which four files count as content: library.json,
// .hidden.md, a.MD and a.md. The rest are index files, half-written files, a name that is not
// UTF-8 and symbolic links. A file added here changes the lists and counts expected by the tests
// below.
class LibraryWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(lib / "Inbox/a.md", "# a\n");
    write_file(lib / "Inbox/.hidden.md", "hidden");
    write_file(lib / ".quarl/library.json", "{}");
    write_file(lib / ".quarl/index.sqlite", "db");
    write_file(lib / ".quarl/index.sqlite-wal", "wal");
    write_file(lib / "Inbox/b.md.part", "half");
    // The temporary name is a dot, 32 hex digits in either case, and .tmp.
    write_file(lib / "Inbox/.0123456789abcdefABCDEF0123456789.tmp", "half");
    write_file(lib / "Inbox/a.MD", "upper");
    // The byte 0xff never occurs in UTF-8, so this needs a file system that accepts arbitrary
    // bytes in names.
    write_file(lib / std::string("Inbox/bad\xff.md"), "not utf-8");
    fs::create_symlink(lib / "Inbox/a.md", lib / "Inbox/link.md");
    // Followed, this link would list the files of Inbox a second time under loop/.
    fs::create_directory_symlink(lib / "Inbox", lib / "loop");
  }
  // Must stay declared before lib, whose initializer reads it.
  TempDir dir;
  fs::path lib = dir / "Library";
};

TEST_F(LibraryWalk, ListsInByteOrderAndSkipsWhatIsNotContent) {
  // The images folder does not exist here; a missing source adds nothing and is no error.
  auto files = walk(files::system(), {{lib, "Library"}, {dir / "images", "images"}});
  ASSERT_TRUE(files);
  // Byte order puts '.' before 'I', and 'M' before 'm', so a.MD comes ahead of a.md.
  EXPECT_EQ(entries_of(*files),
            (std::vector<std::string>{"Library/.quarl/library.json", "Library/Inbox/.hidden.md",
                                      "Library/Inbox/a.MD", "Library/Inbox/a.md"}));
  EXPECT_EQ((*files)[3].size, 4u);
  EXPECT_EQ((*files)[3].path, lib / "Inbox/a.md");
  EXPECT_TRUE((*files)[3].modified);

  // The index rule belongs to the library's own prefix only.
  auto hidden = walk(files::system(), {{lib / ".quarl", "Library/.quarl"}});
  ASSERT_TRUE(hidden);
  EXPECT_EQ(entries_of(*hidden), (std::vector<std::string>{"Library/.quarl/index.sqlite",
                                                           "Library/.quarl/index.sqlite-wal",
                                                           "Library/.quarl/library.json"}));
}

TEST_F(LibraryWalk, ATakesSideFilesAreNoRecordingsOfTheirOwn) {
  const fs::path recordings = dir / "recordings";
  // A leading dot alone excludes nothing: .n.wav stays in both folders. Under recordings only the
  // .appending and .appended names drop out. Sorting is within a source, and sources keep the
  // order given, so recordings come before images.
  for (const char* name : {"n.wav", ".n.wav.appending", ".n.wav.appended", ".n.wav"}) {
    write_file(recordings / name, "riff");
    write_file(dir / "images" / name, "riff");
  }
  auto files = walk(files::system(), {{recordings, "recordings"}, {dir / "images", "images"}});
  ASSERT_TRUE(files);
  // The rule is the recordings folder's alone.
  EXPECT_EQ(entries_of(*files),
            (std::vector<std::string>{"recordings/.n.wav", "recordings/n.wav", "images/.n.wav",
                                      "images/.n.wav.appended", "images/.n.wav.appending",
                                      "images/n.wav"}));
}

TEST_F(LibraryWalk, FollowsALinkedSourceAndLeavesOutTheArchive) {
  // A source that is itself a link is followed, unlike the links found inside it.
  fs::create_directory_symlink(lib, dir / "linked");
  auto archive = files::system().create(lib / "Inbox/out.zip", 0644);
  ASSERT_TRUE(archive);
  // The archive is recognised by its file identity, not its path: it was created under lib but the
  // walk meets it under linked.
  auto files = walk(files::system(), {{dir / "linked", "Library"}}, (*archive)->stat()->id);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 4u);  // out.zip is not among them
}

// Writes an archive of the library and two page files and reads it back.
TEST_F(LibraryWalk, ArchiveReadsBackInOtherReaders) {
  // The fifth content file, and the one entry expected to be stored rather than deflated.
  write_file(lib / "Inbox/photo.JPG", std::string(3000, 'x'));
  auto files = walk(files::system(), {{lib, "Library"}});
  ASSERT_TRUE(files);
  const std::vector<ExportItem> items = {{"README.txt", "Read me.\n"},
                                         {"settings.json", "{\"a\":1}"}};
  std::atomic<bool> cancel{false};
  std::vector<ExportProgress> events;
  // The clock's own wall time is never the archive's: only the start the
  // caller hands in is.
  testing::FakeClock clock(1'000'000'000'000);
  const std::int64_t started = 1'772'359'261'000;  // 2026-03-01 10:01:01 UTC
  const auto out = dir / "out" / "x.zip";
  fs::create_directories(out.parent_path());
  auto outcome = write_zip(
      file_at(out), "Pellow-1.zip", *files, items, BASE, started, 60, cancel,
      [&](const ExportProgress& p) { events.push_back(p); }, files::system(), clock);
  ASSERT_TRUE(outcome) << outcome.error();

  std::uint64_t bytes = 0;
  for (const auto& f : *files) bytes += f.size;
  // Only walked files are counted, not the page files or the manifest: 2 + 6 + 5 + 4 + 3000 = 3017
  // bytes in five files. The single note is a.md, since .hidden.md and a.MD fail is_note. The
  // written field is the size of the archive itself.
  EXPECT_EQ(*outcome, (ExportOutcome{.name = "Pellow-1.zip",
                                     .notes = 1,
                                     .files = 5,
                                     .bytes = bytes,
                                     .written = fs::file_size(out)}));
  // A copy in no time: the start and the end only.
  EXPECT_EQ(events, (std::vector<ExportProgress>{{0, bytes, 0, 5}, {bytes, bytes, 5, 5}}));

  EXPECT_TRUE(testing::unzip_tests_clean(out));
  const auto read = testing::python_entries(out);
  // Compared byte for byte: keys in alphabetical order, two spaces of indent, no newline at the
  // end.
  const std::string manifest =
      "{\n  \"app\": \"Pellow.md\",\n  \"binary\": \"1.3.0\",\n  \"bytes\": " +
      std::to_string(bytes) +
      ",\n  \"exported\": \"2026-03-01T10:00:00.000Z\",\n  \"files\": 5,\n  \"notes\": 1,\n"
      "  \"page\": \"20260301100000\"\n}";
  // Entry order is fixed: page files as given, then the manifest, then the walked files. The
  // manifest's counts therefore come from the listing, before any file is copied.
  std::vector<std::pair<std::string, std::string>> want = {
      {"Pellow-1/README.txt", "Read me.\n"},
      {"Pellow-1/settings.json", "{\"a\":1}"},
      {"Pellow-1/manifest.json", manifest},
  };
  for (const auto& f : *files) want.emplace_back("Pellow-1/" + f.entry, testing::read_file(f.path));
  ASSERT_EQ(read.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].first);
    EXPECT_EQ(read[i].name, want[i].first);
    EXPECT_EQ(read[i].bytes, want[i].second);
    EXPECT_EQ(read[i].crc, crc_of(want[i].second));
    // A regular file with permissions rw-r--r--.
    EXPECT_EQ(read[i].mode, 0100644u);
    EXPECT_EQ(read[i].method, read[i].name.ends_with(".JPG") ? 0 : 8);
  }
  // The start time, one hour east, on the in-memory entries and the
  // manifest alike.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(read[i].time, "2026-3-1 11:1:0") << read[i].name;
}

// A sink that keeps everything in memory.
struct Memory final : Sink {
  std::string* out;
  explicit Memory(std::string* o) : out(o) {}
  Result<void> write(std::string_view b) override {
    out->append(b);
    return {};
  }
  Result<void> flush() override { return {}; }
};

TEST(ZipWriter, RefusesANameTwiceAndAFinishedArchive) {
  std::string bytes;
  ZipWriter zip(std::make_unique<Memory>(&bytes));
  ASSERT_TRUE(zip.start_file("r/a.txt", {}));
  auto again = zip.start_file("r/a.txt", {});
  ASSERT_FALSE(again);
  // A repeated name is a refusal by the writer, not an I/O failure, and leaves the archive usable:
  // finish still succeeds below.
  EXPECT_FALSE(again.error().io);
  EXPECT_EQ(zip_error_message(again.error()),
            "The export could not be written: the archive already holds an entry named r/a.txt");
  ASSERT_TRUE(zip.finish());
  EXPECT_FALSE(zip.start_file("r/b.txt", {}));
  // The count includes what finish itself appends, so it equals the whole output.
  EXPECT_EQ(zip.written(), bytes.size());
}

TEST(ZipWriter, LargeFormAndManyEntriesReadBack) {
  TempDir dir;
  {
    // The block ends the life of the writer and the sink, closing the file before other programs
    // read it. Entries need no closing call: the next start_file or finish ends the current one.
    ZipWriter zip(file_at(dir / "large.zip"));
    const DosTime t = ZipTime{2026, 3, 1, 10, 1, 0}.dos();
    // The large flag forces the zip64 form on tiny data, so that form is tested without gigabytes
    // of input.
    ASSERT_TRUE(
        zip.start_file("r/big.bin", {.method = Method::stored, .modified = t, .large = true}));
    ASSERT_TRUE(zip.write("small data"));
    ASSERT_TRUE(
        zip.start_file("r/big.md", {.method = Method::deflated, .modified = t, .large = true}));
    ASSERT_TRUE(zip.write(std::string(5000, 'z')));
    auto sink = zip.finish();
    ASSERT_TRUE(sink);
    ASSERT_TRUE((*sink)->flush());
  }
  EXPECT_TRUE(testing::unzip_tests_clean(dir / "large.zip"));
  EXPECT_EQ(
      testing::python_entries(dir / "large.zip"),
      (std::vector<testing::ReadEntry>{
          {"r/big.bin", 0, crc_of("small data"), "2026-3-1 10:1:0", 0100644, 10, "small data"},
          {"r/big.md", 8, crc_of(std::string(5000, 'z')), "2026-3-1 10:1:0", 0100644, 5000,
           std::string(5000, 'z')}}));
  const auto head = testing::read_file(dir / "large.zip");
  // Byte 4 follows the four-byte signature of the first local header and is the low byte of the
  // version needed; zip64 calls for 45.
  EXPECT_EQ(head[4], 45);  // version needed 4.5

  // Above 65,535, the most that the 16-bit entry count of a plain zip can hold.
  constexpr int many = 70'000;
  {
    ZipWriter zip(file_at(dir / "many.zip"));
    for (int i = 0; i < many; ++i) {
      ASSERT_TRUE(zip.start_file("r/" + std::to_string(i) + ".txt", {}));
      ASSERT_TRUE(zip.write(std::to_string(i)));
    }
    auto sink = zip.finish();
    ASSERT_TRUE(sink);
    ASSERT_TRUE((*sink)->flush());
  }
  EXPECT_TRUE(testing::unzip_tests_clean(dir / "many.zip"));
  const auto read = testing::python_entries(dir / "many.zip");
  ASSERT_EQ(read.size(), static_cast<std::size_t>(many));
  // The first and last entries, and the two on either side of the 16-bit limit: index 65,535 is
  // entry number 65,536.
  for (const int i : {0, 65'534, 65'535, many - 1}) {
    EXPECT_EQ(read[i], (testing::ReadEntry{"r/" + std::to_string(i) + ".txt", 8,
                                           crc_of(std::to_string(i)), "1980-1-1 0:0:0", 0100644,
                                           std::to_string(i).size(), std::to_string(i)}));
  }
}

// Runs write_zip with hooks on its reads and a clock that moves only when told to. The cancel
// flag, events and hooks live as long as the test, so a test that calls run more than once must
// reset those it depends on.
class Writing : public ::testing::Test {
 protected:
  std::expected<ExportOutcome, std::string> run(const std::vector<ExportFile>& files,
                                                const std::vector<ExportItem>& items = {}) {
    // The hooks touch only reads of source files; the archive goes through the system's own files,
    // and file_at replaces the one from an earlier run.
    return write_zip(
        file_at(out), "e.zip", files, items, BASE, clock.now_ms(), 0, cancel,
        [&](const ExportProgress& p) { events.push_back(p); }, disk, clock);
  }
  // Lists through the real file system, so no hook fires here. The result is a snapshot, which
  // lets tests change the files between listing and copying.
  std::vector<ExportFile> listed() { return *walk(files::system(), {{dir / "src", "images"}}); }

  TempDir dir;
  fs::path out = dir / "e.zip";
  std::atomic<bool> cancel{false};
  std::vector<ExportProgress> events;
  testing::FaultyFiles disk;
  testing::FakeClock clock;
};

TEST_F(Writing, NothingListedGivesPageFilesManifestAndTwoEmptyEvents) {
  auto outcome = run({}, {{"README.txt", "r"}});
  ASSERT_TRUE(outcome) << outcome.error();
  // The start and end events are both sent even though they are equal, and the page file counts in
  // neither.
  EXPECT_EQ(events, (std::vector<ExportProgress>{{0, 0, 0, 0}, {0, 0, 0, 0}}));
  const auto read = testing::python_entries(out);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].name, "e/README.txt");
  EXPECT_EQ(read[1].name, "e/manifest.json");
  EXPECT_EQ(outcome->written, fs::file_size(out));
}

TEST_F(Writing, TwoPageFilesOfOneNameFail) {
  auto outcome = run({}, {{"README.txt", "r"}, {"README.txt", "s"}});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(
      outcome.error(),
      "The export could not be written: the archive already holds an entry named e/README.txt");
}

TEST_F(Writing, AFileGoneBeforeItsTurnIsCountedButAbsent) {
  write_file(dir / "src/a.png", "aaaa");
  write_file(dir / "src/b.png", "bbbbbb");
  const auto files = listed();
  // Deletes a.png after it was listed, just as its turn comes. The copy goes on, and totals keep
  // the listed values: 4 + 6 = 10 bytes, two files. The archive holds only the manifest and b.png.
  disk.before_read = [&](const fs::path& p) {
    if (p.filename() == "a.png") fs::remove(p);
  };
  auto outcome = run(files);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->files, 2u);
  EXPECT_EQ(outcome->bytes, 10u);
  EXPECT_EQ(events.back(), (ExportProgress{10, 10, 2, 2}));
  const auto read = testing::python_entries(out);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].name, "e/images/b.png");
  EXPECT_NE(read[0].bytes.find("\"files\": 2,"), std::string::npos) << read[0].bytes;
}

TEST_F(Writing, UnreadableFileNamesItsEntry) {
  write_file(dir / "src/a.png", "aaaa");
  const auto files = listed();
  // The swap comes after listing, so the walk saw a regular file. Unlike a missing file, one that
  // fails to read ends the export, and the message uses the entry name without the archive's root
  // folder.
  fs::remove(dir / "src/a.png");
  fs::create_directory(dir / "src/a.png");  // opens, but reads fail (EISDIR)
  auto outcome = run(files);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with("images/a.png could not be read: ")) << outcome.error();
}

TEST_F(Writing, ProgressEveryTwoHundredMillisecondsByTheClock) {
  // Exactly one piece, so there is one read with data and at most one chance for an event between
  // start and end.
  write_file(dir / "src/a.png", std::string(COPY_PIECE, 'a'));
  const auto files = listed();
  for (const int ms : {199, 200}) {
    SCOPED_TRACE(ms);
    events.clear();
    // Time passes only on reads that return data. If the empty read at the end counted too, the
    // 199 ms case would reach 398 ms.
    disk.after_read = [&](std::size_t n) {
      if (n > 0) clock.advance(std::chrono::milliseconds(ms));
    };
    ASSERT_TRUE(run(files));
    std::vector<ExportProgress> want = {{0, COPY_PIECE, 0, 1}};
    // At 200 ms the event after the piece reports all bytes but no finished file, as the file's
    // end has not been reached yet.
    if (ms == 200) want.push_back({COPY_PIECE, COPY_PIECE, 0, 1});
    want.push_back({COPY_PIECE, COPY_PIECE, 1, 1});
    EXPECT_EQ(events, want);
  }
}

TEST_F(Writing, RealClockQuickCopySendsTwoEvents) {
  write_file(dir / "src/a.png", "aaaa");
  auto outcome = write_zip(
      file_at(out), "e.zip", listed(), {}, BASE, 0, 0, cancel,
      [&](const ExportProgress& p) { events.push_back(p); }, files::system(),
      quarl::clock::system());
  ASSERT_TRUE(outcome) << outcome.error();
  // Relies on copying four bytes in under 200 ms of real time.
  EXPECT_EQ(events, (std::vector<ExportProgress>{{0, 4, 0, 1}, {4, 4, 1, 1}}));
}

TEST_F(Writing, CancelStopsBeforeTheFirstFileAndNotAfterTheLastTest) {
  write_file(dir / "src/a.png", "aaaa");
  write_file(dir / "src/b.png", "bbbb");
  cancel = true;
  auto stopped = run(listed(), {{"README.txt", "r"}});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "The export was stopped.");
  // The start event goes out before the flag is first tested.
  EXPECT_EQ(events.size(), 1u);

  // Raised during a piece: stops after it.
  cancel = false;
  disk.after_read = [&](std::size_t n) {
    if (n > 0) cancel = true;
  };
  auto piece = run(listed());
  ASSERT_FALSE(piece);
  EXPECT_EQ(piece.error(), "The export was stopped.");

  // Raised on the last file's final read, after its last test: no effect.
  cancel = false;
  int reads = 0;
  // Each small file takes two reads, one with its data and one empty at the end, so the fourth
  // read is the end of b.png. A change in how files are read shifts this count.
  disk.after_read = [&](std::size_t) {
    if (++reads == 4) cancel = true;
  };
  EXPECT_TRUE(run(listed()));
}

}  // namespace
}  // namespace quarl::export_
