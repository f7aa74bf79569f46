/*
 * Runs a note library against real files on disk: a test writes notes, opens the library, changes
 * the folder from outside, and then checks what reads, lists and index rows answer. The fixture's
 * root, db_path and clock_ms are shared by its helpers, so a test sets them before the call that
 * depends on them. Results come in two layers, an error or a value that may itself be empty, and
 * the tests tell these apart. Revisions show whether a change was taken as new content.
 */
#include "library/store/library.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/held_folders.h"
#include "support/library_files.h"
#include "support/temp_dir.h"

namespace quarl::library {
namespace {

namespace fs = std::filesystem;
using quarl::testing::TempDir;
using quarl::testing::write_file;

using quarl::testing::T0;

// The helper get turns both an error and an absent note into exceptions, so tests that expect
// either one call lib.get_note directly.
struct Handle : quarl::testing::LibraryFolder {
  static Note get(Library& lib, std::string_view id) {
    auto n = lib.get_note(id);
    if (!n) throw std::runtime_error(n.error().text());
    if (!*n) throw std::runtime_error("no note " + std::string(id));
    return **n;
  }
  // Saving keeps a draft only with the write lock held.
  static Note keep_draft(Library& lib, std::string_view id, std::string_view body,
                         std::string_view source) {
    // A named local lives until the return value has been built, so the lock covers the whole
    // call.
    WriteGuard held = write_lock();
    return lib.keep_draft(id, body, source);
  }
};

// formattedFor is 2 while the notes beside it are at revision 1, so a 2 read back can only have
// come from here.
const std::string SIDECAR =
    R"({"recordingMs":900,"segments":[{"text":"hi","startMs":0,"endMs":900}],"formatted":"# Hi","formattedFor":2,"formattedModel":"sidecar-model"})";

TEST_F(Handle, ListsNewestFirstWithoutSidecarsOrDrafts) {
  // Both ownership modes must give identical answers, each from a new folder so that no rows carry
  // over.
  for (bool owned : {true, false}) {
    SCOPED_TRACE(owned);
    TempDir fresh;
    root = fresh / "lib";
    db_path = root / ".quarl/index.sqlite";
    note("old.md", "---\nid: old\n---\nOld\n", T0);
    note("Inbox/new.md", "---\nid: new\nsource: capture\n---\nNew\n", T0 + 2);
    // The pinned key comes back as starred, and a note without a source key comes back as
    // "editor".
    note("mid.md", "---\nid: mid\npinned: true\n---\nMid\n", T0 + 1);
    write_file(root / ".quarl/notes/mid.json", SIDECAR);
    // Declared after fresh, so the library is destroyed before the folder it works in.
    Library lib = open(owned);
    EXPECT_EQ(lib.owned(), owned);

    // Set before the draft is kept, because both of the draft's times are taken from this clock.
    clock_ms = 1'750'000'000'000;
    const Note draft = keep_draft(lib, "draft-1", "  \n", "capture");
    // A body of only whitespace is kept exactly as given, and a draft has no path.
    EXPECT_EQ(draft, (Note{.id = "draft-1",
                           .body = "  \n",
                           .created_at = clock_ms,
                           .updated_at = clock_ms,
                           .source = "capture",
                           .revision = 1}));
    EXPECT_TRUE(lib.born_drafts().contains("draft-1"));

    auto notes = lib.list_notes();
    ASSERT_TRUE(notes) << notes.error().text();
    // Three note files count; the draft and the sidecar add nothing.
    ASSERT_EQ(notes->size(), 3u);
    EXPECT_EQ((*notes)[0], (Note{.id = "new",
                                 .body = "New\n",
                                 .created_at = T0 + 2,
                                 .updated_at = T0 + 2,
                                 .source = "capture",
                                 .path = "Inbox/new.md",
                                 .revision = 1}));
    // The row carries what indexing took from the sidecar; the list reads
    // no sidecar for the rest.
    EXPECT_EQ((*notes)[1], (Note{.id = "mid",
                                 .body = "Mid\n",
                                 .created_at = T0 + 1,
                                 .updated_at = T0 + 1,
                                 .source = "editor",
                                 .starred = true,
                                 .recording_ms = 900,
                                 .formatted_for = 2,
                                 .formatted_model = "sidecar-model",
                                 .path = "mid.md",
                                 .revision = 1}));
    EXPECT_EQ((*notes)[2].id, "old");

    // One note read alone brings its phrases and formatted version.
    Note mid = get(lib, "mid");
    EXPECT_EQ(mid.segments, (std::vector<RecordedSegment>{{"hi", 0, 900}}));
    EXPECT_EQ(mid.formatted, "# Hi");
    // The draft answers as it was kept.
    EXPECT_EQ(get(lib, "draft-1"), draft);
    // An unknown id is a success holding an empty optional, not an error.
    EXPECT_EQ(lib.get_note("nobody").value(), std::nullopt);
  }
}

TEST_F(Handle, KeepingADraftAgainKeepsItsFirstSourceAndTime) {
  Library lib = open();
  keep_draft(lib, "d", "", "capture");
  const std::int64_t first = clock_ms;
  clock_ms += 5000;
  const Note again = keep_draft(lib, "d", " ", "editor");
  // The second call's "editor" is ignored and the creation time stays, while the body and the
  // update time, 5000 later, are replaced.
  EXPECT_EQ(again.source, "capture");
  EXPECT_EQ(again.created_at, first);
  EXPECT_EQ(again.updated_at, clock_ms);
  EXPECT_EQ(again.body, " ");
  EXPECT_EQ(lib.drafts().size(), 1u);
}

TEST_F(Handle, AFileChangedByAnotherProgramReadsBackWithItsRevisionMovedOn) {
  note("a.md", "---\nid: a\n---\nFirst words\n");
  Library lib = open();
  EXPECT_EQ(get(lib, "a").revision, 1);

  // The longer body changes the file's size, which is enough for the next read to notice it.
  note("a.md", "---\nid: a\n---\nSecond, longer words\n");
  Note changed = get(lib, "a");
  EXPECT_EQ(changed.body, "Second, longer words\n");
  EXPECT_EQ(changed.revision, 2);

  // This change is picked up by the list rather than by a single read, and moves the revision from
  // 2 to 3.
  note("a.md", "---\nid: a\n---\nThird words\n", T0 + 7);
  auto listed = lib.list_notes();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].body, "Third words\n");
  EXPECT_EQ((*listed)[0].revision, 3);
  EXPECT_EQ((*listed)[0].updated_at, T0 + 7);

  // A same-size edit that keeps the time is not noticed by a scan, so the
  // read answers the row as it is.
  note("a.md", "---\nid: a\n---\nThird wordz\n", T0 + 7);
  EXPECT_EQ(get(lib, "a").body, "Third words\n");
}

// The list reads its rows once and compares the files with them: whatever
// changed since, outside or by a move cut short, is in the answer.
TEST_F(Handle, EachListAnswersTheFilesAsTheyAreNow) {
  note("a.md", "---\nid: a\n---\nA\n", T0);
  note("b.md", "---\nid: b\n---\nB\n", T0 + 1);
  Library lib = open();
  // Flattens the list to id@path:body| entries, so one comparison covers order, path and body. It
  // throws because a fatal gtest assertion cannot be used in a function that returns a value.
  auto listed = [&] {
    auto notes = lib.list_notes();
    if (!notes) throw std::runtime_error(notes.error().text());
    std::string out;
    for (const Note& n : *notes) out += n.id + "@" + n.path.value_or("") + ":" + n.body + "|";
    return out;
  };
  EXPECT_EQ(listed(), "b@b.md:B\n|a@a.md:A\n|");
  EXPECT_EQ(listed(), "b@b.md:B\n|a@a.md:A\n|");

  // Moving a from T0 to T0 + 2 puts it ahead of b at T0 + 1.
  note("a.md", "---\nid: a\n---\nA, longer\n", T0 + 2);
  EXPECT_EQ(listed(), "a@a.md:A, longer\n|b@b.md:B\n|");
  fs::remove(root / "b.md");
  note("c.md", "---\nid: c\n---\nC\n", T0 + 3);
  EXPECT_EQ(listed(), "c@c.md:C\n|a@a.md:A, longer\n|");

  // A retitling move written down and cut short after its rename.
  fs::rename(root / "c.md", root / "d.md");
  // The file already sits at d.md while the row still says c.md, and this record is what links the
  // two.
  write_file(root / ".quarl/moving.json", R"({"id":"c","from":"c.md","to":"d.md"})");
  EXPECT_EQ(listed(), "c@d.md:C\n|a@a.md:A, longer\n|");
  EXPECT_FALSE(fs::exists(root / ".quarl/moving.json"));
  // Finishing a move changes the path but not the content, so the revision stays at 1.
  EXPECT_EQ(lib.find_row("c").value()->revision, 1);
}

TEST_F(Handle, AFileRemovedByAnotherProgramReadsAsNone) {
  note("a.md", "---\nid: a\n---\nWords\n");
  Library lib = open();
  fs::remove(root / "a.md");
  EXPECT_EQ(lib.get_note("a").value(), std::nullopt);
  // The read that found no file has also dropped the row.
  EXPECT_EQ(lib.find_row("a").value(), std::nullopt);
}

TEST_F(Handle, APlaceholderThatDoesNotArriveAnswersTheRow) {
  note("x.md", "---\nid: x\n---\nWords\n");
  write_file(root / ".quarl/notes/x.json", SIDECAR);
  Library lib = open();
  fs::remove(root / "x.md");
  // iCloud uses such a dotted name for a file whose content is not on this disk. Unlike a plain
  // removal, it keeps the note readable from its row.
  write_file(root / ".x.md.icloud", "placeholder");
  Note n = get(lib, "x");
  EXPECT_EQ(n.body, "Words\n");
  EXPECT_EQ(n.path, "x.md");
  EXPECT_EQ(n.formatted, "# Hi");
}

TEST_F(Handle, AFileThatIsNoLongerTextFailsInTheFilesArmAndKeepsItsRow) {
  note("a.md", "---\nid: a\n---\nWords\n");
  Library lib = open();
  // Copied before the file is damaged, to compare the whole row afterwards.
  const IndexRow before = lib.find_row("a").value().value();
  // The bytes 0xff and 0xfe never occur in valid UTF-8.
  note("a.md", "---\nid: a\n---\n\xff\xfe\n");
  auto n = lib.get_note("a");
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().arm(), LibraryError::Arm::Vault);
  EXPECT_EQ(n.error().text(), "the library's files: the file is not valid UTF-8 text");
  EXPECT_EQ(lib.find_row("a").value(), before);
  EXPECT_TRUE(lib.list_notes());  // the scan passes it over
}

TEST_F(Handle, TheNoteOfARowTakesOnlyPhrasesAndFormattedFromTheSidecar) {
  note("a.md", "---\nid: a\n---\nWords\n");
  write_file(root / ".quarl/notes/a.json", SIDECAR);
  Library lib = open();
  IndexRow row = lib.find_row("a").value().value();
  // Changed only in this copy, to differ from the sidecar's 900 and "sidecar-model", so each
  // answer shows where it came from.
  row.recording_ms = 5;
  row.formatted_model = "row-model";
  Note n = lib.note_from_row(row);
  EXPECT_EQ(n.recording_ms, 5);
  EXPECT_EQ(n.formatted_model, "row-model");
  EXPECT_EQ(n.formatted, "# Hi");
  ASSERT_TRUE(n.segments);

  fs::remove(root / ".quarl/notes/a.json");
  // Without a sidecar its two fields are empty, while the row's 5 still stands.
  n = lib.note_from_row(row);
  EXPECT_EQ(n.segments, std::nullopt);
  EXPECT_EQ(n.formatted, std::nullopt);
  EXPECT_EQ(n.recording_ms, 5);
}

// Another process over the same library would save against the same
// revisions; within this process two libraries over one folder (a move
// between them) share the hold.
TEST_F(Handle, AFolderAnotherProcessHoldsDoesNotOpenAndOneThisProcessHoldsDoes) {
  testing::HeldFolders locks;
  // Makes the library's inner folder look held by another process.
  locks.elsewhere = [&](const fs::path& f) { return f == root / ".quarl"; };
  auto vault = FsVault::create(root, files::system(), testing::no_wait());
  ASSERT_TRUE(vault);
  auto refused = Library::open_at(std::move(*vault), root / ".quarl" / "index.sqlite", true, locks,
                                  clock::system_shared());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "the library's files: another window of Pellow.md has these notes open");
  // The refusal comes before an index file is created.
  EXPECT_FALSE(fs::exists(root / ".quarl" / "index.sqlite"));

  Library first = open();
  Library second = open();
  // The first library is still open here, so the hold really is shared.
  EXPECT_TRUE(second.list_notes());
}

}  // namespace
}  // namespace quarl::library
