/*
 * Runs the backup writer against real temporary folders and checks the files it leaves, the
 * outcome and progress it reports and the error it answers. The first tests call the path, size,
 * error and media functions directly. The rest share a fixture that sends a list of items through
 * write() into a FolderTarget, usually wrapped in a FaultyTarget that logs calls, injects faults
 * and runs a hook. A run compares its items with the marker an earlier run left on the drive, so
 * many tests make a good backup first, change one thing and run again. A failed run must leave
 * that marker as it was, which is why the tests save its text beforehand.
 */
#include "archive/backup/writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <cerrno>
#include <filesystem>
#include <map>

#include "archive/backup_commands/run.h"
#include "json/json.h"
#include "support/backup_doubles.h"
#include "support/fake_clock.h"
#include "support/faulty_files.h"
#include "support/temp_dir.h"

namespace quarl::backup {
namespace {

using backup_commands::error_sentence;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FaultyTarget;
using testing::read_file;
using testing::write_file;

// Paths are judged component by component. An empty component (a doubled, leading or trailing
// slash), a "." or "..", and a backslash are refused, while "a..b" passes because its dots are
// only part of a longer name.
TEST(BackupPaths, CheckPathAcceptsOnlyPlainRelativePaths) {
  for (const char* bad : {"", "/a", "a//b", "a/", "./a", "a/../b", "a\\b", "\\", "..", "a/."}) {
    auto r = check_path(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(),
              (BackupError{ErrorKind::invalid_input, std::string("not a backup path: ") + bad}));
  }
  for (const char* good : {"a", "a/b.c", ".a", "a/.b", "a..b/c"})
    EXPECT_TRUE(check_path(good)) << good;
}

TEST(BackupPaths, HumanSizeAndTheHash) {
  // Units step by 1000. A scaled value under 100 keeps one decimal and a larger one is shown
  // whole. The unit is chosen before rounding: 999999 is below a million, stays in KB and rounds
  // to "1000 KB". Beyond TB there is no larger unit, so 1.5 million GB reads "1500 TB".
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},
      {1, "1 bytes"},
      {999, "999 bytes"},
      {1000, "1.0 KB"},
      {99949, "99.9 KB"},
      {100000, "100 KB"},
      {999999, "1000 KB"},
      {12345678, "12.3 MB"},
      {150'000'000'000, "150 GB"},
      {1'500'000'000'000'000, "1500 TB"},
  };
  for (auto [bytes, text] : cases) EXPECT_EQ(human_size(bytes), text) << bytes;
  // These hashes are stored in the marker on the drive. If the function gave other results, notes
  // that had not changed would no longer match their marks and would be written again.
  EXPECT_EQ(fnv1a_hex(""), "cbf29ce484222325");
  EXPECT_EQ(fnv1a_hex("a"), "af63dc4c8601ec8c");
}

TEST(BackupErrors, SentencesByKind) {
  // Three different codes share the locked-drive sentence, a full drive gets the system's own
  // text, and another code, here EIO, gets a general prefix with the system text behind it.
  const std::pair<int, std::string> cases[] = {
      {EROFS, "Pellow.md can’t write to that drive. It may be locked or read-only."},
      {EACCES, "Pellow.md can’t write to that drive. It may be locked or read-only."},
      {EPERM, "Pellow.md can’t write to that drive. It may be locked or read-only."},
      {ENOSPC, "No space left on device (os error 28)"},
      {EIO, "The backup could not be written: Input/output error (os error 5)"},
  };
  for (const auto& [code, sentence] : cases) EXPECT_EQ(error_sentence(os_failure(code)), sentence);
  // An error made by the writer itself carries a finished sentence, which is passed on without a
  // prefix.
  EXPECT_EQ(error_sentence({ErrorKind::interrupted, "The backup was stopped."}),
            "The backup was stopped.");
}

TEST(GatherMedia, LibraryPathsAndMediaRules) {
  testing::TempDir dir;
  const fs::path pictures = dir / "images";
  // Names that start with a dot are left out, and so is whatever lies in a folder whose name does.
  // The ".tmp" ending is matched by case, so "x.tmp" is dropped and "x.TMP" is kept.
  for (const char* name :
       {"b.png", "a.png", ".thumbs", "x.tmp", "x.TMP", "sub/c.png", ".cache/d.png", "sub/.e.png"}) {
    write_file(pictures / name, "px");
  }
  // Neither link may show up in the result. Following "linked" would list sub/c.png a second time
  // under another path.
  fs::create_symlink(pictures / "a.png", pictures / "link.png");
  fs::create_directory_symlink(pictures / "sub", pictures / "linked");
  // The byte 0xff is not valid UTF-8. The backup path gets the replacement character U+FFFD in its
  // place, the bytes EF BF BD expected below, so that the path can be stored as text.
  write_file(pictures / "bad\xff.png", "q");
  write_file(dir / "video" / "f.mp4", "film!");

  // A first component of "workspaces" or "orgs" is renamed to the folder name used on the drive.
  // It must match whole, so "workspacesX" stays as it is. The note with the bad path is skipped
  // without failing the call, and the recordings folder, which does not exist, adds nothing.
  auto items = gather_media(
      {{"workspaces/Home/a.md", "A"},
       {"orgs/Team/b.md", "B"},
       {"Inbox/c.md", "C"},
       {"Workspaces/d.md", "D"},
       {"workspacesX/e.md", "E"},
       {"bad//path.md", "F"}},
      {{pictures, "Pictures"}, {dir / "video", "Films"}, {dir / "recordings", "Recordings"}},
      files::system());
  ASSERT_TRUE(items) << items.error().text;
  std::vector<std::string> paths;
  for (const auto& i : *items) paths.push_back(i.path);
  // The order is fixed: notes as given, then the media folders as given, with the files inside a
  // folder sorted by path.
  EXPECT_EQ(paths,
            (std::vector<std::string>{
                "Workspaces/Home/a.md", "Organizations/Team/b.md", "Inbox/c.md", "Workspaces/d.md",
                "workspacesX/e.md", "Attachments/Pictures/a.png", "Attachments/Pictures/b.png",
                "Attachments/Pictures/bad\xEF\xBF\xBD.png", "Attachments/Pictures/sub/c.png",
                "Attachments/Pictures/x.TMP", "Attachments/Films/f.mp4"}));
  const auto& film = std::get<File>(items->back().source);
  // Media items hold a path with a size and a time, not the content, while notes hold their bytes.
  // The lower bound on the time fits milliseconds since 1970; a value in seconds would be far
  // below it.
  EXPECT_EQ(film.size, 5u);
  EXPECT_GT(film.modified, 1'600'000'000'000);
  EXPECT_EQ(std::get<Bytes>(items->front().source).bytes, "A");
}

TEST(GatherMedia, AFileBeforeNineteenSeventyIsTimeZero) {
  testing::TempDir dir;
  write_file(dir / "images" / "old.png", "x");
  // Eighty years before now lies before 1970, where a count from the epoch would be negative. The
  // expected result is clamped to 0.
  fs::last_write_time(dir / "images" / "old.png",
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 80));
  auto items = gather_media({}, {{dir / "images", "Pictures"}}, files::system());
  ASSERT_TRUE(items);
  EXPECT_EQ(std::get<File>(items->at(0).source).modified, 0);
}

// A drive folder, a target over it and a way to run backups of items.
struct Backup : ::testing::Test {
  // These members are built in the order they are declared, and the later ones depend on the
  // earlier: the drive's path comes from the temporary folder, the folder target from the path,
  // and the faulty target wraps the folder target.
  testing::TempDir dir;
  fs::path drive = dir / "drive";
  FolderTarget folder{drive, files::system()};
  FaultyTarget target{folder};
  testing::FakeClock clock;
  std::atomic<bool> cancel{false};
  std::vector<BackupProgress> events;
  // Left empty, the free space is unknown and a run does no check for room up front.
  std::optional<std::uint64_t> free;

  void SetUp() override { fs::create_directories(drive); }

  // Runs one backup over whatever the previous run in the same test left on the drive. The events
  // and the log are cleared first, so later checks see this run alone, while the files and the
  // marker carry over.
  Result<BackupOutcome> run(const std::vector<BackupItem>& items, std::string readme = "read me",
                            std::string at = "2024-05-01T10:00:00.000Z") {
    events.clear();
    target.log.clear();
    return write(
        target, items, readme, at, free, cancel,
        [&](const BackupProgress& p) { events.push_back(p); }, clock);
  }
  // Takes a path inside the backup folder. Calls made directly on a target need the "Pellow.md/"
  // prefix spelled out instead.
  fs::path on_drive(const std::string& p) const { return drive / "Pellow.md" / p; }
  std::string marker() const { return read_file(on_drive(".voradodi-backup.json")); }
  // Counts the logged writes and copies, including those of the read-me and the marker. A result
  // of zero therefore means that not even those two were attempted.
  std::size_t written() const {
    std::size_t n = 0;
    for (const auto& l : target.log) n += l.starts_with("write ") || l.starts_with("copy ");
    return n;
  }
  // Searches the whole drive rather than the backup folder alone, so a temporary file left in the
  // wrong place is found too.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(drive)) {
      if (e.path().filename().native().ends_with(".voradodi.tmp")) out.push_back(e.path());
    }
    return out;
  }
};

BackupItem note(std::string path, std::string bytes) {
  return {std::move(path), Bytes{std::move(bytes)}};
}

TEST_F(Backup, ASecondRunWithNothingChangedWritesOnlyTheReadMeAndTheMarker) {
  write_file(dir / "pic.png", "picture");
  // The total is 5 + 1 + 7 = 13 bytes. Just one of the three counts as a note, since
  // "Inbox/a.md.versions" does not end in ".md". The picture's size and time are those stated
  // here, and they are what the marker records.
  const std::vector<BackupItem> items = {
      note("Inbox/a.md", "alpha"),
      note("Inbox/a.md.versions", "v"),
      {"Attachments/Pictures/pic.png", File{dir / "pic.png", 7, 1'700'000'000'000}}};
  auto first = run(items);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(*first,
            (BackupOutcome{
                .notes = 1, .files = 3, .written = 3, .unchanged = 0, .removed = 0, .bytes = 13}));
  EXPECT_EQ(read_file(on_drive("Attachments/Pictures/pic.png")), "picture");
  // The fields are bytes done, bytes in total, files done and files in total. They cover what has
  // to be written, not what the backup holds.
  EXPECT_EQ(events.front(), (BackupProgress{0, 13, 0, 3}));
  EXPECT_EQ(events.back(), (BackupProgress{13, 13, 3, 3}));

  auto second = run(items, "new read me", "2024-05-02T10:00:00.000Z");
  ASSERT_TRUE(second);
  // The read-me and the marker are written in this run as well, yet neither is part of the
  // outcome's counts.
  EXPECT_EQ(*second,
            (BackupOutcome{
                .notes = 1, .files = 3, .written = 0, .unchanged = 3, .removed = 0, .bytes = 0}));
  // A run with nothing to write still reports a start and an end, so a listener gets both.
  EXPECT_EQ(events, (std::vector<BackupProgress>{{0, 0, 0, 0}, {0, 0, 0, 0}}));
  EXPECT_EQ(read_file(on_drive("README.txt")), "new read me");
  // The files are listed by path, not in the order of the items. A file copied from disk is marked
  // by size and modified time, a note held in memory by size and hash.
  EXPECT_EQ(marker(),
            "{\n"
            "  \"app\": \"Pellow.md\",\n"
            "  \"backedUpAt\": \"2024-05-02T10:00:00.000Z\",\n"
            "  \"notes\": 1,\n"
            "  \"files\": {\n"
            "    \"Attachments/Pictures/pic.png\": {\n"
            "      \"size\": 7,\n"
            "      \"modified\": 1700000000000\n"
            "    },\n"
            "    \"Inbox/a.md\": {\n"
            "      \"size\": 5,\n"
            "      \"hash\": \"" +
                fnv1a_hex("alpha") +
                "\"\n"
                "    },\n"
                "    \"Inbox/a.md.versions\": {\n"
                "      \"size\": 1,\n"
                "      \"hash\": \"" +
                fnv1a_hex("v") +
                "\"\n"
                "    }\n"
                "  }\n"
                "}");
  // Nothing written, yet the read-me and the marker are, put in place on
  // the device by a flush after the one of everything the marker counts.
  EXPECT_EQ(std::vector<std::string>(target.log.end() - 4, target.log.end()),
            (std::vector<std::string>{"flush", "write Pellow.md/README.txt",
                                      "write Pellow.md/.voradodi-backup.json", "flush"}));
  EXPECT_EQ(std::count(target.log.begin(), target.log.end(), "flush"), 2);
}

TEST_F(Backup, ManyItemsAreEachMarkedByTheirOwnBytes) {
  // More items than one thread marks at a time.
  std::vector<BackupItem> items;
  // The expected marks are made one by one with mark_of, which gives a reference to hold the run's
  // own marking against.
  std::map<std::string, Mark> want;
  for (int i = 0; i < 1500; ++i) {
    // Lengths and contents both vary: item 8 is "aa8", from 8 % 7 + 1 = 2 letters and its number.
    // A mark stored under the wrong path would therefore show.
    items.push_back(
        note("n" + std::to_string(i) + ".md", std::string(i % 7 + 1, 'a') + std::to_string(i)));
    want.emplace(items.back().path, mark_of(items.back()));
  }
  ASSERT_TRUE(run(items));
  EXPECT_EQ(read_manifest(folder).files, want);
  auto again = run(items);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->written, 0u);
  // The path is built from the index, so this replaces the item already at that place and adds no
  // second one under the same path. Exactly one write may follow.
  items[1234] = note("n1234.md", "changed");
  EXPECT_EQ(run(items)->written, 1u);
}

TEST_F(Backup, WhatTheDriveLostIsWrittenAgainAndWhatTheAppLostIsRemoved) {
  const std::vector<BackupItem> items = {note("a.md", "alpha"), note("b.md", "beta"),
                                         note("c.md", "gamma"), note("gone.md", "old")};
  // This run puts all four files in the marker, which later runs use to tell the backup's own
  // files from the user's.
  ASSERT_TRUE(run(items));
  write_file(on_drive("mine.txt"), "the user's own");
  fs::remove(on_drive("a.md"));
  // The marker says 4 bytes for b.md and the drive now holds 2. The items have not changed, so the
  // difference shows only because the run looks at sizes on the drive.
  write_file(on_drive("b.md"), "be");  // truncated on the drive
  auto again = run({items[0], items[1], items[2]});
  ASSERT_TRUE(again) << again.error().text;
  // The two are the lost a.md and the shortened b.md; c.md still matches and is left alone. The
  // removal is gone.md, which the marker lists and the items no longer contain.
  EXPECT_EQ(again->written, 2u);
  EXPECT_EQ(again->removed, 1u);
  EXPECT_EQ(again->notes, 3u);
  EXPECT_EQ(read_file(on_drive("a.md")), "alpha");
  EXPECT_EQ(read_file(on_drive("b.md")), "beta");
  EXPECT_FALSE(fs::exists(on_drive("gone.md")));
  EXPECT_EQ(read_file(on_drive("mine.txt")), "the user's own");
  // Two flushes however many files: the items and the removals, then the
  // read-me with the marker.
  EXPECT_EQ(std::count(target.log.begin(), target.log.end(), "flush"), 2);

  // With no items left, everything the marker listed goes, nothing else.
  auto emptied = run({});
  ASSERT_TRUE(emptied);
  EXPECT_EQ(emptied->removed, 3u);
  EXPECT_TRUE(fs::exists(on_drive("mine.txt")));
  // An empty list of files is printed as {} on one line, and the marker is still written.
  EXPECT_NE(marker().find("\"notes\": 0,\n  \"files\": {}"), std::string::npos) << marker();
}

TEST_F(Backup, AMarkerThatDoesNotReadIsNoMarker) {
  ASSERT_TRUE(run({note("a.md", "alpha"), note("old.md", "o")}));
  // The cases are valid JSON whose marks lack fields, JSON that breaks off, and an object with a
  // repeated key. Each must be refused as a whole, with no use made of the parts that could be
  // read.
  for (std::string damaged : {std::string(R"({"files":{"a.md":{"hash":"x"},"old.md":{"size":1}}})"),
                              std::string("{"), std::string(R"({"notes":1,"notes":2})")}) {
    write_file(on_drive(".voradodi-backup.json"), damaged);
    write_file(on_drive("old.md"), "o");
    auto r = run({note("a.md", "alpha")});
    ASSERT_TRUE(r);
    // With no marker to compare with, a.md is written again although the drive holds the same
    // bytes. Nothing is removed either, because old.md is no longer known to be the backup's own
    // file.
    EXPECT_EQ(r->written, 1u) << damaged;
    EXPECT_EQ(r->removed, 0u) << damaged;
    EXPECT_TRUE(fs::exists(on_drive("old.md")));
  }
  // One past the bound reads as no marker, and is not read into memory.
  ASSERT_TRUE(run({note("a.md", "alpha")}));
  // Growing the file pads it with zero bytes, one byte past the limit. The good marker written
  // just before shows that the size alone is what turns it away.
  fs::resize_file(on_drive(".voradodi-backup.json"), MARKER_LIMIT + 1);
  EXPECT_EQ(read_manifest(folder), Manifest{});
  auto r = run({note("a.md", "alpha")});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->written, 1u);
  // Marks written by hand in the array form still read.
  write_file(on_drive(".voradodi-backup.json"),
             R"(["Pellow.md","t",1,{"a.md":[5,")" + fnv1a_hex("alpha") + R"(",null]}])");
  // In the array form the position gives the meaning. The mark here is a size of 5, the hash, and
  // null where the modified time would stand. It matches the note, so nothing is written.
  EXPECT_EQ(run({note("a.md", "alpha")})->written, 0u);
}

TEST_F(Backup, ProgressGoesOutAfterOneHundredAndFiftyMilliseconds) {
  ASSERT_EQ(PROGRESS_EVERY_MS, 150);
  std::vector<std::chrono::milliseconds> steps = {149ms, 1ms, 150ms};
  std::size_t step = 0;
  // The hook moves the fake clock just before a note is written. The read-me does not end in
  // ".md", so the three steps go to the three notes in order.
  target.before = [&](FaultyTarget::Op op, std::string_view p) {
    if (op == FaultyTarget::Op::write && p.ends_with(".md") && step < steps.size()) {
      clock.sleep(steps[step++]);
    }
  };
  auto r = run({note("a.md", "1"), note("b.md", "2"), note("c.md", "3")});
  ASSERT_TRUE(r);
  // The start; none after 149 ms; one at 150; one at the next 150; the end.
  EXPECT_EQ(events,
            (std::vector<BackupProgress>{{0, 3, 0, 3}, {2, 3, 2, 3}, {3, 3, 3, 3}, {3, 3, 3, 3}}));
}

TEST_F(Backup, TooLittleRoomIsRefusedBeforeAnythingIsWritten) {
  ASSERT_TRUE(run({note("a.md", "alpha")}));
  const std::string before = marker();
  // This is 524.288 KB, shown as 524 KB. The note is unchanged and needs no room, so the 1.0 MB in
  // the message comes from the margin alone.
  free = 524'288;
  auto r = run({note("a.md", "alpha")}, "changed");
  ASSERT_FALSE(r);
  // What the backup needs is told with the margin it is held to.
  EXPECT_EQ(r.error(), (BackupError{ErrorKind::storage_full,
                                    "The drive has 524 KB free, and the backup needs 1.0 MB."}));
  EXPECT_EQ(error_sentence(r.error()), "The drive has 524 KB free, and the backup needs 1.0 MB.");
  EXPECT_EQ(written(), 0u);
  EXPECT_EQ(marker(), before);
  // The check for room comes before the first progress event, so a refused run reports no start.
  EXPECT_TRUE(events.empty());
  // So more free than the files alone never reads as enough.
  free = 2'000'000;
  // The file's 1.5 MB would fit into the 2.0 MB that are free. Together with the margin the need
  // is shown as 2.5 MB, and the run is refused.
  auto short_of_margin = run({note("big.md", std::string(1'500'000, 'x'))}, "changed");
  ASSERT_FALSE(short_of_margin);
  EXPECT_EQ(error_sentence(short_of_margin.error()),
            "The drive has 2.0 MB free, and the backup needs 2.5 MB.");
  EXPECT_EQ(written(), 0u);
  // The margin and the need add up without wrapping.
  free = std::numeric_limits<std::uint64_t>::max() - 1;
  EXPECT_TRUE(run({note("b.md", "b")}));
  free = ROOM_MARGIN + 1;
  EXPECT_TRUE(run({note("c.md", "c")}));  // exactly enough: margin plus the one byte
  free = std::nullopt;
  // With the free space unknown, the run goes ahead and a full drive shows up as a failing write,
  // answered with the system's text.
  target.fail(FaultyTarget::Op::write, ENOSPC, "d.md");
  auto full = run({note("d.md", "d")});
  ASSERT_FALSE(full);
  EXPECT_EQ(error_sentence(full.error()), "No space left on device (os error 28)");
}

TEST_F(Backup, ACancelStopsBeforeTheNextFileAndKeepsTheOldMarker) {
  ASSERT_TRUE(run({note("a.md", "alpha")}));
  const std::string before = marker();
  // The flag is up before the run starts, so the run stops at its first file. The count of zero
  // writes below covers the read-me and the marker too.
  cancel = true;
  auto r = run({note("a.md", "changed"), note("b.md", "beta")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (BackupError{ErrorKind::interrupted, "The backup was stopped."}));
  EXPECT_EQ(written(), 0u);
  EXPECT_EQ(marker(), before);
  // With nothing to write, the flag changes nothing.
  auto idle = run({note("a.md", "alpha")}, "kept going");
  // The flag is still up here. It is looked at before a file is written, and a.md already matches
  // what the drive holds.
  ASSERT_TRUE(idle);
  EXPECT_EQ(read_file(on_drive("README.txt")), "kept going");
}

TEST_F(Backup, FailuresKeepTheOldMarkerAndLeaveNoTemporaryFile) {
  // old.md is backed up here and left out of the runs below, which gives them a removal for the
  // remove fault to hit.
  ASSERT_TRUE(run({note("a.md", "alpha"), note("old.md", "o")}));
  const std::string before = marker();
  const std::pair<FaultyTarget::Op, int> faults[] = {
      {FaultyTarget::Op::write, EROFS}, {FaultyTarget::Op::write, EACCES},
      {FaultyTarget::Op::remove, EIO},  {FaultyTarget::Op::size, EIO},
      {FaultyTarget::Op::flush, EIO},
  };
  for (auto [op, code] : faults) {
    // A new wrapper per case keeps one fault from reaching into the next. a.md is unchanged, so
    // the write faults meet the read-me or the marker instead of a note.
    FaultyTarget faulty(folder);
    faulty.fail(op, code);
    auto r = write(faulty, {note("a.md", "alpha")}, "r", "t", std::nullopt, cancel, {}, clock);
    ASSERT_FALSE(r) << code;
    EXPECT_EQ(r.error(), os_failure(code));
    // The marker waits for the flush of everything before it.
    EXPECT_EQ(marker(), before);
  }
  // The real folder failing in the middle of a write: the source cannot be
  // read, and a folder stands where the file would go.
  fs::create_directories(on_drive("dir.md/inside"));
  write_file(dir / "p.png", "p");
  // The first source is a folder and cannot be copied. The other two try to put a note and a
  // copied file over a name that a folder already holds.
  for (const BackupItem& item : {BackupItem{"x.png", File{dir.path(), 1, 1}}, note("dir.md", "d"),
                                 BackupItem{"dir.md", File{dir / "p.png", 1, 1}}}) {
    auto r = run({item});
    ASSERT_FALSE(r) << item.path;
    EXPECT_EQ(error_sentence(r.error()).rfind("The backup could not be written: ", 0), 0u);
  }
  // The failed writes above must have taken away the temporary files they began.
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(Backup, ABackupFolderThatIsALinkOutOfTheDriveIsNeverWrittenThrough) {
  const fs::path home = dir / "home";
  write_file(home / "precious.md", "the user's file");
  // This marker is bait. If it were read through the link, precious.md would count as a backed-up
  // file that the app no longer has, and the run would delete it.
  write_file(home / ".voradodi-backup.json",
             R"({"files":{"precious.md":{"size":15},"a.md":{"size":5}}})");
  fs::create_directory_symlink(home, drive / "Pellow.md");
  auto r = run({note("a.md", "alpha")});
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(home / "precious.md"), "the user's file");
  EXPECT_FALSE(fs::exists(home / "a.md"));
  // Reading through the link gives the same result as having no marker.
  EXPECT_EQ(read_manifest(folder), Manifest{});
  // A link further down fails too.
  fs::remove(drive / "Pellow.md");
  // The backup folder is now a real one and its marker does read. The link sits one level down, so
  // the check has to hold for the folders inside as well.
  fs::create_directories(drive / "Pellow.md");
  fs::create_directory_symlink(home, drive / "Pellow.md" / "Inbox");
  write_file(drive / "Pellow.md" / ".voradodi-backup.json",
             R"({"files":{"Inbox/precious.md":{"size":15}}})");
  EXPECT_FALSE(run({note("Inbox/a.md", "alpha")}));
  // With no items, the marker's one entry is due for removal, and its path leads through the link.
  EXPECT_FALSE(run({}));  // the removal through the link fails
  EXPECT_EQ(read_file(home / "precious.md"), "the user's file");
}

TEST_F(Backup, ALinkAtAFinalNameIsNotAFileAndIsReplacedNotFollowed) {
  const fs::path outside = dir / "outside.txt";
  write_file(outside, "keep me");
  fs::create_directories(on_drive(""));
  fs::create_symlink(outside, on_drive("a.md"));
  // This is the name that the temporary file of b.md will take. Opening it without care for links
  // would put the note's bytes into the outside file.
  fs::create_symlink(outside, on_drive(".b.md.voradodi.tmp"));
  fs::create_symlink(outside, on_drive("c.md"));
  // The call succeeds with an empty value, which means that no file is there. A link at the last
  // name counts as absent, whereas a link in a folder above it is an error.
  EXPECT_EQ(folder.size("Pellow.md/a.md").value(), std::nullopt);
  EXPECT_EQ(folder.read("Pellow.md/a.md", 100).value(), std::nullopt);
  ASSERT_TRUE(folder.write("Pellow.md/a.md", "new"));
  ASSERT_TRUE(folder.write("Pellow.md/b.md", "bee"));
  ASSERT_TRUE(folder.remove("Pellow.md/c.md"));
  // The flush has to come before the checks, since it is the step that renames the temporary files
  // to their final names.
  ASSERT_TRUE(folder.flush());
  EXPECT_EQ(read_file(outside), "keep me");
  EXPECT_FALSE(fs::is_symlink(on_drive("a.md")));
  EXPECT_EQ(read_file(on_drive("a.md")), "new");
  EXPECT_EQ(read_file(on_drive("b.md")), "bee");
  // The status is taken from the link itself. A plain exists() would follow a link that was still
  // there and answer for the outside file.
  EXPECT_FALSE(fs::exists(fs::symlink_status(on_drive("c.md"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(on_drive(".b.md.voradodi.tmp"))));
  // A missing file is removed already; a folder is not a file.
  EXPECT_TRUE(folder.remove("Pellow.md/none/x.md"));
  fs::create_directories(on_drive("folder"));
  EXPECT_EQ(folder.size("Pellow.md/folder").value(), std::nullopt);
  // The target checks paths on its own account, so ".." is refused even in a direct call that does
  // not go through write().
  EXPECT_FALSE(folder.write("../escape", "x"));
}

TEST_F(Backup, ATemporaryThatCannotBeWrittenLeavesTheOldFileAndNoTemporary) {
  write_file(dir / "pic.png", "new picture");
  ASSERT_TRUE(run({note("a.md", "alpha"), BackupItem{"p.png", File{dir / "pic.png", 3, 1}}}));
  // Now the drive holds other bytes than the source, "old" against "new picture", so a copy that
  // got through in spite of its fault would be seen.
  write_file(on_drive("p.png"), "old");
  const std::string before = marker();
  // A write's steps: the temporary made (the first write), its bytes (the
  // second), then its close; the flush's: the drive flushed, then the
  // rename over the name.
  struct Case {
    const char* what;
    testing::Op op;
    // Counted from one among the calls of that operation, so the second write is the one that
    // fills the temporary file.
    std::size_t nth;
    int code;
  };
  const Case cases[] = {
      {"made", testing::Op::write, 1, EIO},
      {"filled", testing::Op::write, 2, EIO},
      {"filled, full", testing::Op::write, 2, ENOSPC},
      {"closed", testing::Op::close, 1, EIO},
      {"flushed", testing::Op::sync, 1, EIO},
      {"renamed", testing::Op::rename, 1, EIO},
  };
  for (const Case& c : cases) {
    // Notes from memory and files copied from disk are written by different calls, so the same
    // faults are tried on both.
    for (bool copy : {false, true}) {
      const std::string what = std::string(c.what) + (copy ? ", copied" : ", written");
      // New files for each case start the count of operations over; otherwise nth would point at a
      // different step.
      testing::FaultyFiles files;
      FolderTarget faulty(drive, files);
      files.fail_nth(c.op, c.nth, c.code);
      auto r = copy ? faulty.copy("Pellow.md/p.png", File{dir / "pic.png", 3, 1})
                    : faulty.write("Pellow.md/a.md", "changed");
      // Faults in the sync and the rename cannot show until here, because the write itself ends
      // with a closed temporary file.
      if (r) r = faulty.flush();
      ASSERT_FALSE(r) << what;
      EXPECT_EQ(r.error(), os_failure(c.code)) << what;
      // Shows that the planned fault was really reached and that the error did not come from some
      // other step.
      EXPECT_FALSE(files.fault_pending()) << what;
      EXPECT_EQ(read_file(on_drive("a.md")), "alpha") << what;
      EXPECT_EQ(read_file(on_drive("p.png")), "old") << what;
      EXPECT_EQ(temporaries(), std::vector<std::string>{}) << what;
    }
  }
  // A whole backup whose drive fills up answers so and keeps the old
  // marker.
  testing::FaultyFiles files;
  FolderTarget faulty(drive, files);
  // The second write of this run fills the temporary file of a.md, so the drive is full before any
  // file has been replaced.
  files.fail_nth(testing::Op::write, 2, ENOSPC);
  auto r = write(faulty, {note("a.md", "changed")}, "r", "t", std::nullopt, cancel, {}, clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(error_sentence(r.error()), "No space left on device (os error 28)");
  EXPECT_EQ(read_file(on_drive("a.md")), "alpha");
  EXPECT_EQ(marker(), before);
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(Backup, AWriteKilledAtAnyStepLeavesTheOldFileOrTheNewWhole) {
  ASSERT_TRUE(run({note("a.md", "alpha")}));
  for (const bool cut : {false, true}) {
    bool finished = false;
    // The crash point moves one step later in each pass, until a pass gets through the write and
    // the flush without a crash. That covers the steps in between without naming them.
    for (std::size_t n = 0; !finished; ++n) {
      ASSERT_LT(n, 20u) << "the write never finished";
      SCOPED_TRACE((cut ? "a power cut after " : "a kill after ") + std::to_string(n));
      // Puts the starting content back, since the pass before may have left the new bytes.
      write_file(on_drive("a.md"), "old bytes");
      testing::FaultyFiles files;
      FolderTarget faulty(drive, files);
      files.crash_after(n);
      try {
        finished = faulty.write("Pellow.md/a.md", "the new bytes") && faulty.flush();
        // Without a crash the write has to succeed. A plain error would otherwise keep the loop
        // going as if the pass had been cut.
        ASSERT_TRUE(finished);
      } catch (const testing::Crashed&) {
      }
      if (cut) {
        // A power cut also loses changes that were not yet flushed. The other branch keeps the
        // state exactly as the killed process left it.
        files.power_cut();
      } else {
        files.recover();
      }
      const std::string now = read_file(on_drive("a.md"));
      EXPECT_TRUE(now == "old bytes" || now == "the new bytes") << now;
      if (finished) {
        EXPECT_EQ(now, "the new bytes");
      }
      // A kill after the rename leaves the new file; a power cut takes it
      // back until the flush that ends the write.
      if (cut && !finished) {
        EXPECT_EQ(now, "old bytes");
      }
      // The next run takes away whatever temporary the killed one left.
      FolderTarget next(drive, files::system());
      // This writes another file in the same folder, and the next line writes a.md again, whose
      // temporary name may still be taken by the leftover.
      ASSERT_TRUE(next.write("Pellow.md/b.md", "b"));
      ASSERT_TRUE(next.write("Pellow.md/a.md", now));
      ASSERT_TRUE(next.flush());
      EXPECT_EQ(temporaries(), std::vector<std::string>{});
    }
  }
}

TEST_F(Backup, AFolderSwappedForALinkDuringABackupIsNeverWrittenThrough) {
  const fs::path home = dir / "home";
  write_file(home / "precious.md", "the user's file");
  testing::FaultyFiles files;
  FolderTarget swapped(drive, files);
  FaultyTarget watched(swapped);
  // After the first note is written, someone swaps its folder for a link
  // out of the drive.
  watched.before = [&](FaultyTarget::Op op, std::string_view p) {
    // By now a.md has been written into the real Inbox. That folder is moved aside and a link to
    // home takes its name just before b.md is written.
    if (op == FaultyTarget::Op::write && p == "Pellow.md/Inbox/b.md") {
      fs::rename(drive / "Pellow.md" / "Inbox", drive / "moved");
      fs::create_directory_symlink(home, drive / "Pellow.md" / "Inbox");
    }
  };
  auto r = write(watched, {note("Inbox/a.md", "alpha"), note("Inbox/b.md", "beta")}, "r", "t",
                 std::nullopt, cancel, {}, clock);
  EXPECT_FALSE(r);
  // Lists what is in home, so a stray note or temporary file there would be caught as well as
  // damage to precious.md.
  EXPECT_EQ(testing::TempDir::names_in(home), std::vector<std::string>{"precious.md"});
  EXPECT_EQ(read_file(home / "precious.md"), "the user's file");
  // A target that opens the folders afresh refuses the link outright.
  FolderTarget fresh(drive, files);
  EXPECT_FALSE(fresh.write("Pellow.md/Inbox/c.md", "c"));
  EXPECT_FALSE(fresh.remove("Pellow.md/Inbox/precious.md"));
  // The answer is an error and not an empty size: a link in place of a folder must not pass for a
  // missing file.
  EXPECT_FALSE(fresh.size("Pellow.md/Inbox/precious.md"));
  EXPECT_EQ(testing::TempDir::names_in(home), std::vector<std::string>{"precious.md"});
}

TEST_F(Backup, ListFilesEndsWithTheReadMeAndTheMarker) {
  write_file(on_drive("README.txt"), "r");
  // The read-me is on the drive, but without a marker the folder does not count as a backup.
  EXPECT_EQ(list_files(folder), std::vector<BackupFile>{});  // no marker, no rows
  ASSERT_TRUE(run({note("b.md", "beta"), note("a.md", "alpha")}, "hello"));
  auto rows = list_files(folder);
  ASSERT_TRUE(rows);
  // The files from the marker come first, sorted by path, with the sizes it records. The read-me
  // and the marker follow with their own sizes.
  EXPECT_EQ(*rows, (std::vector<BackupFile>{{"a.md", 5},
                                            {"b.md", 4},
                                            {"README.txt", 5},
                                            {".voradodi-backup.json", marker().size()}}));
  write_file(on_drive(".voradodi-backup.json"), "damaged");
  fs::remove(on_drive("README.txt"));
  // A marker that cannot be parsed still gets a row of its own with its 7 bytes, and the missing
  // read-me gets none.
  EXPECT_EQ(list_files(folder), (std::vector<BackupFile>{{".voradodi-backup.json", 7}}));
  FaultyTarget faulty(folder);
  faulty.fail(FaultyTarget::Op::read, EIO);
  // A failed read is an error for the list, while read_manifest turns the same failure into an
  // empty manifest.
  EXPECT_FALSE(list_files(faulty));
  EXPECT_EQ(read_manifest(faulty), Manifest{});
}

TEST(BackupRecords, CompactForms) {
  // Different numbers in each field tie every JSON name to its place in the struct, so swapping
  // two fields would be caught.
  EXPECT_EQ(json::to_compact(BackupProgress{1, 2, 3, 4}),
            R"({"done":1,"total":2,"files":3,"of":4})");
  EXPECT_EQ(json::to_compact(BackupOutcome{1, 2, 3, 4, 5, 6}),
            R"({"notes":1,"files":2,"written":3,"unchanged":4,"removed":5,"bytes":6})");
  EXPECT_EQ(json::to_compact(BackupFile{"a.md", 3}), R"({"path":"a.md","size":3})");
}

}  // namespace
}  // namespace quarl::backup
