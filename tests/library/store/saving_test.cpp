/*
 * Follows a note through saving: blank draft, first file, new title, emptied again, or applied as
 * a whole. The first tests check the small rules for names, paths and front matter lines; the rest
 * drive a `Library` on a temporary folder and compare its answer, the files and the index row,
 * which must agree. `save_note` takes any words, `create_note` and `update_note` answer empty when
 * the id or the revision does not fit, and `apply_note` takes a note's own values. A further group
 * makes the disk or the index fail and checks that the earlier state survives.
 */
#include "library/store/saving.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/markdown/dates.h"
#include "library/store/library.h"
#include "support/faulty_vault.h"
#include "support/library_files.h"
#include "support/temp_dir.h"

namespace quarl::library {
namespace {

namespace fs = std::filesystem;
using quarl::testing::ok;
using quarl::testing::query_int;
using quarl::testing::query_text;
using quarl::testing::read_file;
using quarl::testing::some;
using quarl::testing::write_file;

using quarl::testing::T0;
// The fixture's clock, as front matter writes it.
constexpr std::string_view NOW_TEXT = "2023-11-14T22:13:20.000Z";

// Adds to the shared folder fixture, whose clock, paths and fault switches the tests change
// directly. The folder and index stay in place when a test opens a second library, which is how a
// new launch is imitated.
struct Saving : quarl::testing::LibraryFolder {
  bool on_disk(const std::string& path) { return fs::exists(root / path); }
  // Makes the index refuse every new or changed row, as a broken or full
  // database would.
  void refuse_inserts() {
    // The triggers live in the database file, so they also act on the library's connection
    // although they are made on another one. Both are needed, as one covers new rows and the other
    // changes to existing rows. Deleting still works.
    auto db = quarl::testing::open_db(db_path);
    ASSERT_TRUE(db.execute_batch(
        "CREATE TRIGGER refuse BEFORE INSERT ON notes BEGIN SELECT RAISE(ABORT, 'refused'); END;"
        "CREATE TRIGGER refuse_change BEFORE UPDATE ON notes "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  }
};

// ---- The pieces

TEST(SavingPieces, StemMatchesTheNameOrANumberedOne) {
  // A numbered name is the stem, one space and then digits alone. Case counts in the stem, and the
  // ending may be `.md` or `.MD` but not `.Md`.
  const struct {
    std::string_view path, stem;
    bool fits;
  } cases[] = {
      {"Inbox/Groceries.md", "Groceries", true},   {"Groceries.MD", "Groceries", true},
      {"Inbox/Groceries 2.md", "Groceries", true}, {"a/b/Groceries 123.md", "Groceries", true},
      {"Inbox/Groceries.Md", "Groceries", false},  {"Inbox/Groceries 2b.md", "Groceries", false},
      {"Inbox/Groceries .md", "Groceries", false}, {"Inbox/Groceries  2.md", "Groceries", false},
      {"Inbox/groceries.md", "Groceries", false},  {"Inbox/Groceries.txt", "Groceries", false},
  };
  for (const auto& c : cases) EXPECT_EQ(stem_matches(c.path, c.stem), c.fits) << c.path;
}

// With the first argument true the name follows the title whatever the file is called. With false
// it does so just when the present name already fits the title, plain or numbered. A `#` before
// the title is not part of it, and an empty body has the title `Untitled`.
TEST(SavingPieces, OnlyAChosenFolderKeepsANameThePersonGave) {
  EXPECT_TRUE(named_by_title(true, "Inbox/Shopping list.md", "Groceries\n"));
  EXPECT_FALSE(named_by_title(false, "Inbox/Shopping list.md", "Groceries\n"));
  EXPECT_TRUE(named_by_title(false, "Inbox/Groceries 2.md", "# Groceries\n"));
  EXPECT_TRUE(named_by_title(false, "Untitled.md", ""));
}

TEST(SavingPieces, PathsFromThePageMustNameAVisibleNoteFile) {
  for (std::string_view good : {"a.md", "x.MD", "workspaces/Trip/Plan.md", "A b/c d.Md"}) {
    EXPECT_TRUE(library_path(good)) << good;
  }
  // Refused are steps to a parent, absolute paths, empty or hidden parts, backslashes and colons,
  // so a page cannot name a place outside the folder or inside `.quarl`. The ending may be in any
  // mix of capitals here, unlike in `stem_matches`.
  for (std::string_view bad :
       {"", ".md", "md", "x.txt", "../x.md", "/x.md", "x.md/", ".quarl/x.md", "a//b.md",
        "a/.hidden.md", "a\\..\\..\\x.md", "C:/x.md", "a/b:c.md"}) {
    EXPECT_FALSE(library_path(bad)) << bad;
  }
}

TEST(SavingPieces, LibraryPathRefusesANulByte) {
  // Mended: the system would read the path only up to the NUL.
  EXPECT_FALSE(library_path(std::string_view("a\0b.md", 6)));
  // The explicit lengths keep the NUL and what follows it in the view. Both texts end in `.md`, so
  // checking the ending alone would let them through.
  EXPECT_FALSE(library_path(std::string_view("x.md\0.md", 8)));
}

TEST(SavingPieces, TheKeysOfANoteAreSetInTheirOrder) {
  // Typing is the ordinary source and gets no line; just other sources are written.
  EXPECT_EQ(set_source_key("editor").lines, std::vector<std::string>{});
  EXPECT_EQ(set_source_key("capture").lines, std::vector<std::string>{"source: capture"});

  // Lines that no longer hold are taken out: `pinned` because the note is not starred, `source`
  // because it was typed. The unrelated `title` line stays first, and the missing keys are added
  // after it.
  FrontBlock block({"title: mine", "pinned: true", "source: capture"});
  note_front(block, Note{.id = "n1", .created_at = 0, .source = "editor", .archived_at = 1000});
  EXPECT_EQ(block.lines,
            (std::vector<std::string>{"title: mine", "id: n1", "created: 1970-01-01T00:00:00.000Z",
                                      "archived: 1970-01-01T00:00:01.000Z"}));
  FrontBlock fresh;
  note_front(fresh, Note{.id = "n2", .created_at = 0, .source = "capture", .starred = true});
  EXPECT_EQ(fresh.lines, (std::vector<std::string>{"id: n2", "created: 1970-01-01T00:00:00.000Z",
                                                   "source: capture", "pinned: true"}));
}

// ---- Saving

TEST_F(Saving, ABlankNoteIsADraftUntilItsFirstWords) {
  Library lib = open();
  const std::int64_t born = clock_ms;
  Note draft = ok(lib.save_note("n1", "  \n", "capture"));
  EXPECT_EQ(draft.path, std::nullopt);
  EXPECT_EQ(draft.created_at, born);
  EXPECT_FALSE(on_disk("Inbox"));

  // The minute in between separates the birth of the draft from its first save. The file's
  // `created` line must carry the earlier time.
  clock_ms += 60'000;
  Note saved = ok(lib.save_note("n1", "Groceries\n- milk", "editor"));
  EXPECT_EQ(saved.path, "Inbox/Groceries.md");
  EXPECT_EQ(saved.source, "capture");  // the draft's
  EXPECT_EQ(saved.created_at, born);
  EXPECT_EQ(saved.revision, 1);
  // The new file opens with its block: source, id, created, in that order.
  EXPECT_EQ(read_file(root / "Inbox/Groceries.md"),
            "---\nsource: capture\nid: n1\ncreated: " + std::string(NOW_TEXT) +
                "\n---\nGroceries\n- milk");
  // The note leaves the drafts once it has a file, but its id stays marked as born here. That mark
  // matters later, when the note is emptied.
  EXPECT_TRUE(lib.drafts().empty());
  EXPECT_TRUE(lib.born_drafts().contains("n1"));
}

TEST_F(Saving, ATitleOfDotsAndSpacesNeverHidesTheFile) {
  // ". .x" once made ".x.md", a hidden file no scan lists, so the note
  // vanished from the list at the next one.
  Library lib = open();
  Note saved = ok(lib.save_note("n1", ". .x\nbody", "editor"));
  EXPECT_EQ(saved.path, "Inbox/x.md");
  // Listing scans the folder, so the note must be found again from its file and not just from the
  // answer of the save.
  auto listed = lib.list_notes();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, "n1");
}

TEST_F(Saving, ATypedNoteHasNoSourceLine) {
  Library lib = open();
  ok(lib.save_note("n1", "Hello", "editor"));
  EXPECT_EQ(read_file(root / "Inbox/Hello.md"),
            "---\nid: n1\ncreated: " + std::string(NOW_TEXT) + "\n---\nHello");
}

TEST_F(Saving, NotesOfOneTitleTakeTheNextFreeNumber) {
  Library lib = open();
  std::vector<std::string> paths;
  for (std::string id : {"a", "b", "c"}) {
    paths.push_back(some(lib.create_note(id, "Groceries\n- " + id, "editor")).path.value());
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"Inbox/Groceries.md", "Inbox/Groceries 2.md",
                                             "Inbox/Groceries 3.md"}));
  // A cloud placeholder takes its name too.
  write_file(root / "Inbox/.Groceries 4.md.icloud", "");
  // The placeholder stands for `Groceries 4.md`, so the next free number is 5. Names are counted
  // per folder: at the root nothing is taken, and the plain name is free.
  EXPECT_EQ(Library::free_path(lib.vault(), INBOX, "Groceries"), "Inbox/Groceries 5.md");
  EXPECT_EQ(Library::free_path(lib.vault(), "", "Groceries"), "Groceries.md");
}

TEST_F(Saving, ARetitledNoteMovesWithItsHistory) {
  Library lib = open();
  ok(lib.save_note("n1", "Groceries\n- milk", "editor"));
  // The versions file is matched to the note by its stem, so it has to move together with the note
  // or the history would be left behind.
  write_file(root / "Inbox/Groceries.versions", "history");

  Note moved = ok(lib.save_note("n1", "Shopping\n- milk", "editor"));
  EXPECT_EQ(moved.path, "Inbox/Shopping.md");
  EXPECT_FALSE(on_disk("Inbox/Groceries.md"));
  EXPECT_FALSE(on_disk("Inbox/Groceries.versions"));
  EXPECT_EQ(read_file(root / "Inbox/Shopping.versions"), "history");
  EXPECT_EQ(lib.find_row("n1").value()->path, "Inbox/Shopping.md");
  EXPECT_EQ(moved.revision, 2);

  // The same words again: no rename, no write, the file keeps its time.
  quarl::testing::set_mtime_ms(root / "Inbox/Shopping.md", T0);
  Note same = ok(lib.save_note("n1", "Shopping\n- milk", "editor"));
  EXPECT_EQ(same.path, "Inbox/Shopping.md");
  EXPECT_EQ(mtime("Inbox/Shopping.md"), T0);
  EXPECT_EQ(same.revision, 2);
}

// The wanted name `Groceries.md` belongs to another note. The numbered name already fits the
// title, so the save keeps it and does not look for a new number.
TEST_F(Saving, ANumberedNameStaysUnderTheSameTitle) {
  note("Inbox/Groceries.md", "---\nid: other\n---\nGroceries\n");
  note("Inbox/Groceries 2.md", "---\nid: n1\n---\nGroceries\n- milk\n");
  Library lib = open();
  EXPECT_EQ(ok(lib.save_note("n1", "Groceries\n- milk\n- eggs\n", "editor")).path,
            "Inbox/Groceries 2.md");
}

TEST_F(Saving, InAChosenFolderOnlyANameTheLibraryGaveFollowsTheTitle) {
  note("Shopping list.md", "---\nid: mine\n---\nGroceries\n");
  note("Groceries.md", "---\nid: given\n---\nGroceries\n");
  // `false` opens the folder as one the person chose. `Shopping list` does not fit the old title
  // `Groceries`, so that name is kept, while `Groceries.md` fits and follows the new title. It
  // moves within its own folder, not into the Inbox.
  Library lib = open(false);
  EXPECT_EQ(ok(lib.save_note("mine", "Milk\n", "editor")).path, "Shopping list.md");
  EXPECT_EQ(ok(lib.save_note("given", "Milk\n", "editor")).path, "Milk.md");
}

TEST_F(Saving, ASaveKeepsTheBlockAndItsCreatedLine) {
  note("a.md", "---\ntitle: x # mine\ncreated: 2020-01-01\nsource: capture\n---\nOld\n");
  Library lib = open(false);
  // The file has no id line, so the test asks the index for the id the library gave it. After the
  // save that id stands behind the existing lines, while the comment and the short date are left
  // as they were. The source given with the save does not replace the one in the block.
  Note saved = ok(lib.save_note(lib.list_rows().value()[0].id, "a\nNew\n", "editor"));
  const std::string id = saved.id;
  EXPECT_EQ(
      read_file(root / "a.md"),
      "---\ntitle: x # mine\ncreated: 2020-01-01\nsource: capture\nid: " + id + "\n---\na\nNew\n");
  EXPECT_EQ(saved.source, "capture");
}

TEST_F(Saving, AnEmptiedNoteBornHereGoesBackToBeingADraft) {
  Library lib = open();
  lib.save_note("n1", "", "capture").value();
  const std::int64_t born = clock_ms;
  clock_ms += 1000;
  ok(lib.save_note("n1", "Groceries", "capture"));
  write_file(root / "Inbox/Groceries.versions", "history");

  // The draft takes back its first source and birth time, not those of this save. File, history
  // and row all go, so from here on `get_note` must find the note among the drafts.
  Note back = ok(lib.save_note("n1", " ", "editor"));
  EXPECT_EQ(back.path, std::nullopt);
  EXPECT_EQ(back.source, "capture");
  EXPECT_EQ(back.created_at, born);
  EXPECT_FALSE(on_disk("Inbox/Groceries.md"));
  EXPECT_FALSE(on_disk("Inbox/Groceries.versions"));
  EXPECT_EQ(lib.find_row("n1").value(), std::nullopt);
  EXPECT_TRUE(lib.list_notes().value().empty());
  EXPECT_EQ(some(lib.get_note("n1")), back);
}

TEST_F(Saving, AnEmptiedNoteWithAnythingElseKeepsItsFile) {
  const std::string sidecar = R"({"recordingMs":900})";
  // A draft has no file and no front matter, so a pin, a comment line or a recording would be lost
  // with the file. Any one of them is enough to keep it, even though the note was born in this
  // process.
  const struct {
    const char* what;
    std::string extra_line;
    bool with_sidecar;
  } cases[] = {
      {"pinned", "pinned: true", false}, {"a comment", "# mine", false}, {"a recording", "", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    quarl::testing::TempDir fresh;
    // Both paths have to change together, because the index lies inside the library folder.
    // `fresh` is declared before the library and so outlives it within the loop.
    root = fresh / "lib";
    db_path = root / ".quarl/index.sqlite";
    Library lib = open();
    ok(lib.save_note("n1", "", "editor"));
    ok(lib.save_note("n1", "Words", "editor"));
    if (!c.extra_line.empty()) {
      write_file(root / "Inbox/Words.md", "---\nid: n1\n" + c.extra_line + "\n---\nWords");
    }
    if (c.with_sidecar) write_file(root / ".quarl/notes/n1.json", sidecar);
    lib.list_notes().value();  // the row follows the file
    Note kept = ok(lib.save_note("n1", "", "editor"));
    EXPECT_EQ(kept.path, "Inbox/Untitled.md");  // renamed after its (empty) title
    EXPECT_EQ(kept.body, "");
    EXPECT_TRUE(on_disk("Inbox/Untitled.md"));
  }
}

// The id has no mark as born here, so emptying the note just renames the file in its own folder.
// The block also gains the missing `created` line.
TEST_F(Saving, AFileFromBeforeThisProcessIsNeverRemovedForBeingEmptied) {
  note("a.md", "---\nid: a\n---\nWords\n");
  Library lib = open();
  Note kept = ok(lib.save_note("a", "", "editor"));
  EXPECT_EQ(kept.path, "Untitled.md");
  EXPECT_EQ(read_file(root / "Untitled.md"),
            "---\nid: a\ncreated: " + dates::date_text(T0) + "\n---\n");
}

// ---- Creating and updating

TEST_F(Saving, CreateRefusesAnIdARowOrADraftHolds) {
  note("a.md", "---\nid: a\n---\nWords\n");
  Library lib = open();
  ok(lib.save_note("d", "", "editor"));
  // An id already in use is an empty answer, not an error. The file keeps its exact text, and no
  // Inbox folder appears, so nothing was begun before the check.
  EXPECT_EQ(lib.create_note("a", "Other", "editor").value(), std::nullopt);
  EXPECT_EQ(lib.create_note("d", "Other", "editor").value(), std::nullopt);
  EXPECT_EQ(read_file(root / "a.md"), "---\nid: a\n---\nWords\n");
  EXPECT_FALSE(on_disk("Inbox"));
  // A blank body creates a draft.
  EXPECT_EQ(some(lib.create_note("e", "\n", "editor")).path, std::nullopt);
}

TEST_F(Saving, CreateRefusesAnIdItCouldNotKeepBeforeWritingAnything) {
  // Mended: such an id would be written, read back as another (or a fresh
  // random) id, and the save would fail with the file left behind.
  Library lib = open();
  // The id is kept as one line of the front matter, so a line break would split it. Here the
  // answer is an error, unlike for an id that is merely taken.
  for (std::string id : {"", "  ", "a\nb"}) {
    auto made = lib.create_note(id, "Groceries", "editor");
    ASSERT_FALSE(made) << id;
    EXPECT_EQ(made.error().text(),
              "the library's files: the note id is blank or cannot be kept in its file");
  }
  EXPECT_FALSE(on_disk("Inbox"));
  EXPECT_TRUE(lib.list_rows().value().empty());
}

TEST_F(Saving, UpdateMovesTheRevisionOnFromTheExpectedOne) {
  Library lib = open();
  ok(lib.save_note("n1", "One", "editor"));
  auto db = quarl::testing::open_db(db_path);
  // The revision is set behind the library's back, which shows that an update compares with the
  // stored row and not with a number kept in memory.
  ASSERT_TRUE(db.execute("UPDATE notes SET revision = 3 WHERE id = 'n1'"));

  EXPECT_EQ(some(lib.update_note("n1", "One", 3)).revision, 4);  // same body too
  Note two = some(lib.update_note("n1", "One\nTwo", 4));
  EXPECT_EQ(two.revision, 5);
  EXPECT_EQ(two.body, "One\nTwo");
}

TEST_F(Saving, UpdateOnAStaleRevisionOrAGoneNoteWritesNothing) {
  Library lib = open();
  ok(lib.save_note("n1", "One", "editor"));
  // This moves the revision from 1 to 2, so the next call, which still expects 1, is stale.
  some(lib.update_note("n1", "One\nmore", 1));
  const std::string before = read_file(root / "Inbox/One.md");

  EXPECT_EQ(lib.update_note("n1", "Stale", 1).value(), std::nullopt);
  EXPECT_EQ(read_file(root / "Inbox/One.md"), before);

  fs::remove(root / "Inbox/One.md");
  // The expected revision matches the row, so the missing file alone causes the refusal. Writing
  // here would bring back a note that was removed on disk, and the empty folder at the end shows
  // that it did not.
  EXPECT_EQ(lib.update_note("n1", "Back", 2).value(), std::nullopt);
  EXPECT_EQ(lib.update_note("never", "New", 1).value(), std::nullopt);
  EXPECT_EQ(quarl::testing::TempDir::names_in(root / "Inbox"), std::vector<std::string>{});
}

TEST_F(Saving, UpdateStaysAtTheLargestRevision) {
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  Library lib = open();
  ok(lib.save_note("n1", "One", "editor"));
  auto db = quarl::testing::open_db(db_path);
  // Adding 1 to the largest 64-bit value would overflow, which is undefined for signed integers in
  // C++. The update still succeeds and writes its words, and the revision stays where it is.
  ASSERT_TRUE(db.execute("UPDATE notes SET revision = ?1 WHERE id = 'n1'", {MAX}));
  EXPECT_EQ(some(lib.update_note("n1", "One\nTwo", MAX)).revision, MAX);
}

TEST_F(Saving, UpdatingADraftMovesItsRevisionOn) {
  Library lib = open();
  ok(lib.save_note("d", "", "capture"));
  // Drafts follow the same revision check as filed notes. Filing through an update counts too, so
  // the number goes from 2 to 3, whereas a first filing by `save_note` leaves it at 1.
  Note draft = some(lib.update_note("d", " ", 1));
  EXPECT_EQ(draft.path, std::nullopt);
  EXPECT_EQ(draft.revision, 2);
  Note filed = some(lib.update_note("d", "Words", 2));
  EXPECT_EQ(filed.path, "Inbox/Words.md");
  EXPECT_EQ(filed.revision, 3);
  EXPECT_EQ(filed.source, "capture");
}

// The answer of a save is made from the row it wrote: it must be what a
// read of the note gives afterwards, here and in the next launch, with
// the sidecar's phrases and formatted version, for a body that changed,
// one that did not, a new title and a first file.
TEST_F(Saving, WhatASaveAnswersIsWhatAReadGivesBack) {
  struct Case {
    std::string name;
    std::function<Note(Library&)> run;
  };
  // The updates expect 2 because the setup below saves at 1 and updates once. Setting the
  // recording and the formatted version does not move the revision, or these calls would come back
  // empty.
  const Case cases[] = {
      {"update with new words",
       [](Library& l) { return some(l.update_note("n1", "One\nmore", 2)); }},
      {"update with the same words",
       [](Library& l) { return some(l.update_note("n1", "One\nTwo", 2)); }},
      {"update with a new title", [](Library& l) { return some(l.update_note("n1", "Three", 2)); }},
      {"save", [](Library& l) { return ok(l.save_note("n1", "One\nsaved", "editor")); }},
      {"create", [](Library& l) { return some(l.create_note("n2", "Fresh\nwords", "capture")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the folder takes the index with it, so the cases do not see each other's notes or
    // revisions.
    fs::remove_all(root);
    Note answered;
    {
      // The block ends the first library before the second one opens, so the final read can rest
      // on just what was stored on disk.
      Library lib = open();
      ok(lib.save_note("n1", "One", "editor"));
      some(lib.update_note("n1", "One\nTwo", 1));
      some(lib.set_recording(
          "n1", Recording{.length_ms = 1500, .segments = {{.text = "one", .end_ms = 900}}}));
      some(lib.set_formatted("n1", "# One", 7, "tiny"));
      answered = c.run(lib);
      EXPECT_EQ(some(lib.get_note(answered.id)), answered);
      auto db = quarl::testing::open_db(db_path);
      EXPECT_EQ(query_int(db, "SELECT revision FROM notes WHERE id = '" + answered.id + "'"),
                answered.revision);
    }
    Library again = open();
    EXPECT_EQ(some(again.get_note(answered.id)), answered);
  }
}

// ---- Mended faults of a save

TEST_F(Saving, AFailedFirstSaveOfADraftKeepsTheDraft) {
  Library lib = open_faulty();
  Note draft = ok(lib.save_note("d", "", "capture"));

  // The switch is asked at each write, so setting it after the draft exists makes just the later
  // writes fail. The draft may be dropped only when both the file and the row are in place.
  faults->fail_write = [](std::string_view) { return true; };
  auto failed = lib.save_note("d", "Words", "editor");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "the library's files: the disk said no");
  EXPECT_EQ(some(lib.get_note("d")), draft);

  // The same when the index refuses the row: the file written for it goes.
  faults->fail_write = [](std::string_view) { return false; };
  // Now the disk accepts the file and the row fails, which is the later of the two steps. The file
  // has to be taken away again, or the next scan would find a note that is still a draft.
  refuse_inserts();
  failed = lib.save_note("d", "Words", "editor");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().arm(), LibraryError::Arm::Index);
  EXPECT_FALSE(on_disk("Inbox/Words.md"));
  EXPECT_EQ(some(lib.get_note("d")), draft);
  // And the page's next update still finds it.
  EXPECT_EQ(lib.update_note("d", "", 1).value().value().revision, 2);
}

// The file is written before its row: an update whose row the index
// refuses answers the index's error and puts the file back, so the row
// (and its revision) and the file are as they were, and the next read
// after the index mends answers the old words.
TEST_F(Saving, AnUpdateWhoseRowTheIndexRefusesKeepsTheOldRowAndFile) {
  Library lib = open();
  ok(lib.save_note("n1", "One", "editor"));
  // Brings the note to revision 2 with known words while the index still works; this is the state
  // that must come back.
  const Note before = some(lib.update_note("n1", "One\nTwo", 1));
  refuse_inserts();

  auto failed = lib.update_note("n1", "One\nThree", before.revision);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().arm(), LibraryError::Arm::Index);
  // The row is read without going through the file, so row and file are checked apart. If just one
  // of them had been put back, the two would disagree.
  const IndexRow row = lib.find_row("n1").value().value();
  EXPECT_EQ(row.body, "One\nTwo");
  EXPECT_EQ(row.revision, before.revision);
  EXPECT_TRUE(read_file(root / "Inbox/One.md").ends_with("One\nTwo"));

  auto db = quarl::testing::open_db(db_path);
  // With the triggers gone the index takes changes again, so this read would store any words left
  // over in the file.
  ASSERT_TRUE(db.execute_batch("DROP TRIGGER refuse; DROP TRIGGER refuse_change;"));
  const Note after = some(lib.get_note("n1"));
  EXPECT_EQ(after.body, "One\nTwo");
  EXPECT_EQ(after.revision, before.revision);
}

TEST_F(Saving, AFailedEnsureFileKeepsTheDraftAndItsMark) {
  Library lib = open_faulty();
  Note draft = ok(lib.save_note("d", "", "capture"));
  faults->fail_write = [](std::string_view) { return true; };
  // A star is kept in the file's front matter, so starring a draft first has to give it a file.
  // When that fails, the draft and its mark as born here both stay.
  auto failed = lib.set_starred("d", true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(some(lib.get_note("d")), draft);
  EXPECT_TRUE(lib.born_drafts().contains("d"));

  faults->fail_write = [](std::string_view) { return false; };
  refuse_inserts();
  // `ensure_file` is called with the write lock held. The lambda limits the guard to this one
  // call, so the lock is released before the checks below use the library again.
  auto filed = [&] {
    WriteGuard held = write_lock();
    return lib.ensure_file("d");
  }();
  ASSERT_FALSE(filed);
  EXPECT_FALSE(on_disk("Inbox/Untitled.md"));
  EXPECT_EQ(some(lib.get_note("d")), draft);
  EXPECT_TRUE(lib.born_drafts().contains("d"));
}

TEST_F(Saving, ARenameOntoAStaleRowTakesThatRowOut) {
  // Mended: the row of a file another program removed (no scan since) held
  // the new path, so the path update failed after the file had moved.
  note("Inbox/Shopping.md", "---\nid: old\n---\nShopping\n");
  Library lib = open();
  ok(lib.save_note("n1", "Groceries", "editor"));
  // No listing follows the removal, so the index still has the row `old` at the path the renamed
  // note is about to take.
  fs::remove(root / "Inbox/Shopping.md");

  Note moved = ok(lib.save_note("n1", "Shopping", "editor"));
  EXPECT_EQ(moved.path, "Inbox/Shopping.md");
  EXPECT_EQ(lib.find_row("old").value(), std::nullopt);
  EXPECT_FALSE(on_disk("Inbox/Groceries.md"));
}

// ---- Applying whole notes

TEST_F(Saving, AnAppliedNoteGoesToItsPathWithItsKeysTimeAndRevision) {
  Library lib = open();
  ok(lib.save_note("n1", "Plan\nday one", "editor"));
  write_file(root / "Inbox/Plan.versions", "history");
  // Each value differs from what the library would choose itself: an old creation time, a given
  // change time, revision 7 and a path outside the Inbox. A default that slips in would therefore
  // show.
  const Note whole{.id = "n1",
                   .body = "Plan\nday two",
                   .created_at = 1000,
                   .updated_at = T0 + 5,
                   .source = "capture",
                   .starred = true,
                   .archived_at = 2000,
                   .recording_ms = 900,
                   .formatted = "# Plan",
                   .path = "workspaces/Trip/Plan.md",
                   .revision = 7};
  // The revision is taken as given, so the row goes from 1 to 7 instead of 2. The change time
  // becomes the file's own time, and the earlier file and its history move to the new path.
  Note applied = ok(lib.apply_note(whole));
  EXPECT_EQ(applied.path, "workspaces/Trip/Plan.md");
  EXPECT_EQ(applied.revision, 7);
  EXPECT_EQ(applied.updated_at, T0 + 5);
  EXPECT_EQ(applied.recording_ms, 900);
  EXPECT_EQ(applied.formatted, "# Plan");
  EXPECT_TRUE(applied.starred);
  EXPECT_EQ(applied.archived_at, 2000);
  EXPECT_EQ(mtime("workspaces/Trip/Plan.md"), T0 + 5);
  EXPECT_EQ(read_file(root / "workspaces/Trip/Plan.md"),
            "---\nid: n1\ncreated: 1970-01-01T00:00:01.000Z\nsource: capture\npinned: true\n"
            "archived: 1970-01-01T00:00:02.000Z\n---\nPlan\nday two");
  EXPECT_EQ(read_file(root / "workspaces/Trip/Plan.versions"), "history");
  EXPECT_FALSE(on_disk("Inbox/Plan.md"));

  // Back to a typed, unpinned note: those lines go.
  Note plain = whole;
  plain.source = "editor";
  plain.starred = false;
  plain.archived_at = std::nullopt;
  ok(lib.apply_note(plain));
  EXPECT_EQ(read_file(root / "workspaces/Trip/Plan.md"),
            "---\nid: n1\ncreated: 1970-01-01T00:00:01.000Z\n---\nPlan\nday two");
}

TEST_F(Saving, AnAppliedNoteIgnoresAPathItMayNotTakeOrThatIsTaken) {
  note("Inbox/Taken.md", "---\nid: other\n---\nTaken\n");
  Library lib = open();
  // The first seven paths break the path rules. The last is well formed but held by another note,
  // whose file must not be overwritten.
  const std::string bad[] = {"../x.md", "/x.md",           ".quarl/x.md", "a//b.md",
                             "x.txt",   "a\\..\\..\\x.md", "C:/x.md",     "Inbox/Taken.md"};
  int n = 0;
  for (const std::string& path : bad) {
    const std::string id = "n" + std::to_string(++n);
    Note applied =
        ok(lib.apply_note(Note{.id = id, .body = "Trip", .source = "editor", .path = path}));
    // A path that cannot be used is not an error: the note is filed in the Inbox under its title.
    // All these notes share the title `Trip`, so later ones get numbered names, and just the
    // beginning is compared.
    EXPECT_TRUE(applied.path->starts_with("Inbox/Trip")) << path << " -> " << *applied.path;
  }
  EXPECT_EQ(read_file(root / "Inbox/Taken.md"), "---\nid: other\n---\nTaken\n");
}

}  // namespace
}  // namespace quarl::library
