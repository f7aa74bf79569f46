// The note commands as the page meets them: by name, with JSON arguments,
// over a real library in the harness's data folder, with its answers and
// its exact sentences.
#include "commands/note_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "commands/fixture.h"
#include "json/json.h"
#include "support/library_files.h"
#include "support/temp_dir.h"

namespace quarl::commands {
namespace {

namespace fs = std::filesystem;
using framework::testing::Harness;
using framework::testing::shown;
using quarl::testing::open_db;
using quarl::testing::query_int;
using quarl::testing::query_text;

// The fixture's clock starts here, and file and record times are small offsets from it, so answers
// can be compared as exact text.
constexpr std::int64_t T = 1'700'000'000'000;

// What the note commands asked of the media seam.
struct MediaCalls {
  struct Removal {
    std::string what;  // "images" or "videos"
    fs::path dir;
    std::string body;
    bool row_gone;  // the deleted note no longer in the index at the time
  };
  struct Kept {
    std::string what;  // "picture" or "recording"
    fs::path dir;
    std::string name;
    std::string base64;
  };
  std::vector<Removal> removals;
  std::vector<Kept> kept;
  std::string deleting;  // the id being deleted, for row_gone
};

// Stands in for the real media functions: each one notes its arguments in the shared record and
// touches no file, and the two keepers report success. The lambdas hold the shared pointer by
// value, so the record lives as long as any of them does.
std::shared_ptr<NoteMedia> recording_media(const std::shared_ptr<MediaCalls>& calls) {
  auto remover = [calls](std::string what) {
    return [calls, what](const fs::path& dir, library::Library& l, std::string_view body) {
      auto row = l.find_row(calls->deleting);
      // The lookup must succeed and find nothing for row_gone to be true; a failed lookup counts
      // as not gone.
      calls->removals.push_back({what, dir, std::string(body), row && !*row});
    };
  };
  auto keeper = [calls](std::string what) {
    return [calls, what](const fs::path& dir, std::string_view name,
                         std::string_view base64) -> std::expected<void, std::string> {
      // The name and the base64 text come as views, so they are copied into strings the test can
      // read after the call.
      calls->kept.push_back({what, dir, std::string(name), std::string(base64)});
      return {};
    };
  };
  return std::make_shared<NoteMedia>(NoteMedia{.remove_unused_images = remover("images"),
                                               .remove_unused_videos = remover("videos"),
                                               .put_picture = keeper("picture"),
                                               .keep_recording = keeper("recording")});
}

struct NoteCommands : ::testing::Test {
  // The library's time function shares this value, so a test moves time by storing a new number
  // while the library stays open.
  std::shared_ptr<std::atomic<std::int64_t>> clock = std::make_shared<std::atomic<std::int64_t>>(T);
  std::shared_ptr<MediaCalls> media = std::make_shared<MediaCalls>();
  // Must stay declared after clock and media: members are initialised in order of declaration, and
  // states() hands both pointers on while the harness is being built.
  Harness h{test::surface(true, states())};

  test::States states() {
    test::States s;
    // Opens a real library with the test's clock in place of the system's, and turns a failure
    // into the plain text that the seam expects.
    s.open_library = [clock = clock](const fs::path& data) -> std::expected<library::Library, std::string> {
      auto l = library::Library::open(data / "Library", [clock] { return clock->load(); });
      if (!l) return std::unexpected(l.error().text());
      return std::move(*l);
    };
    s.media = recording_media(media);
    return s;
  }

  // Must name the same folder that open_library opens above, since the tests write files and index
  // rows there directly.
  fs::path root() const { return h.data_dir() / "Library"; }
  fs::path index() const { return root() / ".quarl" / "index.sqlite"; }

  // Gives the whole answer as one text that begins with "ok: " or "error: ", so a test can compare
  // the outcome and its contents together.
  std::string call(const std::string& command, const std::string& args = "{}") {
    return shown(h.invoke(command, args));
  }
  // The answer's JSON, which must be a success.
  json::Value ok(const std::string& command, const std::string& args = "{}") {
    // A refused command is noted as a failure and answered with a JSON null, so the test goes on.
    // On success the four characters of "ok: " are cut off before the rest is parsed.
    const std::string answer = call(command, args);
    EXPECT_TRUE(answer.starts_with("ok: ")) << command << " " << args << " -> " << answer;
    if (!answer.starts_with("ok: ")) return nullptr;
    auto v = json::read_text<json::Value>(std::string_view(answer).substr(4));
    EXPECT_TRUE(v) << answer;
    return v ? *v : json::Value();
  }
  static Note note_of(const json::Value& v) {
    auto n = json::read_value<Note>(v);
    // Throws because an ASSERT can't be used in a function that returns a value; the test
    // framework reports the exception as a failure of the test.
    if (!n) throw std::runtime_error("not a note: " + json::to_compact(v));
    return *n;
  }

  // A note file put in the library folder behind the app's back, then
  // taken in by a listing.
  void file(const std::string& path, const std::string& id, const std::string& body) {
    // The listing gives the note its index row, at revision 1, which the records written
    // afterwards refer to. A failed ASSERT leaves only this helper, not the test that called it.
    quarl::testing::write_file(root() / path, "---\nid: " + id + "\n---\n" + body);
    ASSERT_TRUE(call("list_notes").starts_with("ok: "));
  }

  // A record written straight into the index, as a command leaves it.
  void record(const std::string& id, const std::string& note_id, const std::string& after_body,
              std::int64_t after_revision, std::int64_t created_at, bool undone = false) {
    // Goes through a connection of its own to the same database file. The earlier body and
    // revision are fixed; what decides whether the record still stands is after_body,
    // after_revision and the two times. An undone record gets an undone_at one millisecond after
    // its creation, any other gets NULL.
    auto db = open_db(index());
    auto done = db.execute(
        "INSERT INTO command_mutations (id, note_id, kind, before_body, after_body, "
        "before_revision, after_revision, created_at, undone_at) VALUES (?1, ?2, 'append', 'x', "
        "?3, 1, ?4, ?5, ?6)",
        {id, note_id, after_body, after_revision, created_at,
         undone ? std::optional<std::int64_t>(created_at + 1) : std::nullopt});
    ASSERT_TRUE(done) << done.error().message;
  }
};

TEST_F(NoteCommands, ListAndGetReadTheLibraryFolder) {
  EXPECT_EQ(call("list_notes"), "ok: []");
  // An unknown id is answered with null, not with an error.
  EXPECT_EQ(call("get_note", R"({"id":"nobody"})"), "ok: null");

  quarl::testing::write_file(root() / "Inbox/Groceries.md", "---\nid: g1\nsource: capture\n---\nGroceries\n- milk");
  // The front matter gives no times, so createdAt and updatedAt both come from the file's
  // modification time.
  quarl::testing::set_mtime_ms(root() / "Inbox/Groceries.md", T - 5);
  EXPECT_EQ(call("list_notes"),
            "ok: [{\"id\":\"g1\",\"body\":\"Groceries\\n- milk\",\"createdAt\":" + std::to_string(T - 5) +
                ",\"updatedAt\":" + std::to_string(T - 5) +
                ",\"source\":\"capture\",\"starred\":false,\"archivedAt\":null,\"recordingMs\":null,"
                "\"segments\":null,\"formatted\":null,\"formattedFor\":null,\"formattedModel\":null,"
                "\"path\":\"Inbox/Groceries.md\",\"revision\":1}]");
  const Note got = note_of(ok("get_note", R"({"id":"g1"})"));
  EXPECT_EQ(got.body, "Groceries\n- milk");
  EXPECT_EQ(got.path, "Inbox/Groceries.md");
}

TEST_F(NoteCommands, ABrokenIndexAnswersWithItsPrefix) {
  auto db = open_db(index());
  // The table is dropped behind the open library's back. The words after the prefix are SQLite's
  // own message.
  ASSERT_TRUE(db.execute("DROP TABLE notes"));
  EXPECT_EQ(call("list_notes"), "error: the library's index: no such table: notes");
  EXPECT_EQ(call("get_note", R"({"id":"a"})"), "error: the library's index: no such table: notes");
  // The notes table is already gone too, yet the answer names command_mutations, so that is the
  // table this command misses first.
  ASSERT_TRUE(db.execute("DROP TABLE command_mutations"));
  EXPECT_EQ(call("latest_command_mutation"),
            "error: the library's index: no such table: command_mutations");
}

TEST_F(NoteCommands, LatestCommandOffersTheNewestThatStillStands) {
  EXPECT_EQ(call("latest_command_mutation"), "ok: null");
  file("a.md", "na", "A after");
  file("b.md", "nb", "B after");
  // Both records match their notes in body and revision, so the time alone decides: T - 10 is
  // newer than T - 20.
  record("m-a", "na", "A after", 1, T - 20);
  record("m-b", "nb", "B after", 1, T - 10);
  EXPECT_EQ(call("latest_command_mutation"),
            "ok: {\"mutationId\":\"m-b\",\"noteId\":\"nb\",\"kind\":\"append\",\"createdAt\":" +
                std::to_string(T - 10) + "}");

  // B's note was changed afterwards (by another program here): A stands.
  quarl::testing::write_file(root() / "b.md", "---\nid: nb\n---\nB edited");
  // No listing comes between the write and this call; the command must notice the changed file by
  // itself.
  EXPECT_EQ(ok("latest_command_mutation").find("mutationId")->as_string(), "m-a");
  // The same words put back do not bring B back: its revision moved on.
  quarl::testing::write_file(root() / "b.md", "---\nid: nb\n---\nB after");
  EXPECT_EQ(ok("latest_command_mutation").find("mutationId")->as_string(), "m-a");
}

TEST_F(NoteCommands, LatestCommandSkipsUndoneOnesAndTriesTheGreaterIdFirstOnATie) {
  file("a.md", "na", "A after");
  file("b.md", "nb", "B after");
  record("m-a", "na", "A after", 1, T - 20);
  // This is the newer record, so only its being undone lets m-a through.
  record("m-b", "nb", "B after", 1, T - 10, /*undone=*/true);
  EXPECT_EQ(ok("latest_command_mutation").find("mutationId")->as_string(), "m-a");
  // Same note, body, revision and time as m-a, which leaves the id to settle the order: "m-c" is
  // greater than "m-a".
  record("m-c", "na", "A after", 1, T - 20);
  EXPECT_EQ(ok("latest_command_mutation").find("mutationId")->as_string(), "m-c");
  // A candidate whose note is gone is passed over.
  record("m-z", "gone", "x", 1, T - 20);
  // m-z ties on time and has the greatest id, so it is tried first; the search must go on to m-c
  // and not end at the missing note.
  EXPECT_EQ(ok("latest_command_mutation").find("mutationId")->as_string(), "m-c");
}

TEST_F(NoteCommands, TheUndoWindowIsTenMinutesToTheMillisecond) {
  EXPECT_EQ(UNDO_WINDOW_MS, 600'000);
  file("a.md", "na", "A after");
  record("m-a", "na", "A after", 1, T);
  // The record was made at T, so its age is now exactly the window, which still counts as inside.
  // One millisecond more puts it outside.
  clock->store(T + 600'000);
  EXPECT_EQ(ok("latest_command_mutation").find("mutationId")->as_string(), "m-a");
  clock->store(T + 600'001);
  EXPECT_EQ(call("latest_command_mutation"), "ok: null");
}

TEST_F(NoteCommands, RevealOpensTheLibraryFolderMadeAgainWhenItWasRemoved) {
  EXPECT_EQ(call("library_reveal"), "ok: null");
  // The folder goes away while the library is in use, so the command has to make it again before
  // opening it.
  fs::remove_all(root());
  EXPECT_EQ(call("library_reveal"), "ok: null");
  EXPECT_TRUE(fs::is_directory(root()));
  using Opened = framework::RecordingOpener::Opened;
  const Opened shown_folder{Opened::Kind::path, root().string(), std::nullopt};
  // Both calls, before and after the removal, ask for the same path.
  EXPECT_EQ(h.opener().opened(), (std::vector<Opened>{shown_folder, shown_folder}));

  // The opener's own words must reach the page unchanged after the error prefix.
  h.opener().refuse("no file manager");
  EXPECT_EQ(call("library_reveal"), "error: no file manager");
}

TEST_F(NoteCommands, RevealAnswersAFolderThatCannotBeMadeWithTheSystemsMessage) {
  fs::remove_all(root());
  // A plain file in the folder's place makes creating the folder fail. The message and its number
  // differ between systems, so only the form of the answer is checked.
  quarl::testing::write_file(root(), "a file where the folder was");
  const std::string answer = call("library_reveal");
  EXPECT_TRUE(answer.starts_with("error: ") && answer.find(" (os error ") != std::string::npos) << answer;
  // The failure must end the command before the opener is asked.
  EXPECT_TRUE(h.opener().opened().empty());
}

TEST_F(NoteCommands, SyncPutFileChecksKindAndNameBeforeAnyPathIsMade) {
  struct Case {
    const char* args;
    const char* answer;
  };
  // Kinds match exactly, so "Image" is refused. A picture name may not climb out of its folder
  // with "../", and its ending must be lower case. A recording is named by the bare note id, so
  // the dot in "a.wav" is refused, as is an empty name.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"kind":"Image","name":"a.png","base64":""})", "error: Nothing is kept as Image."},
           {R"({"kind":"video","name":"a.mp4","base64":""})", "error: Nothing is kept as video."},
           {R"({"kind":"image","name":"../a.png","base64":""})", "error: That is not a picture name."},
           {R"({"kind":"image","name":"a.PNG","base64":""})", "error: That is not a picture name."},
           {R"({"kind":"recording","name":"a.wav","base64":""})", "error: That is not a note id."},
           {R"({"kind":"recording","name":"","base64":""})", "error: That is not a note id."},
       }) {
    EXPECT_EQ(call("sync_put_file", c.args), c.answer) << c.args;
  }
  // None of the refused calls may have reached the media functions.
  EXPECT_TRUE(media->kept.empty());

  EXPECT_EQ(call("sync_put_file", R"({"kind":"image","name":"p-1.webp","base64":"UklG"})"), "ok: null");
  EXPECT_EQ(call("sync_put_file", R"({"kind":"recording","name":"n_1","base64":"UklGRg=="})"), "ok: null");
  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(media->kept.size(), 2u);
  EXPECT_EQ(media->kept[0].what, "picture");
  // The kind picks the folder under the data folder, while the name and the base64 text are handed
  // on as they came, not yet decoded.
  EXPECT_EQ(media->kept[0].dir, h.data_dir() / "images");
  EXPECT_EQ(media->kept[0].name, "p-1.webp");
  EXPECT_EQ(media->kept[0].base64, "UklG");
  EXPECT_EQ(media->kept[1].what, "recording");
  EXPECT_EQ(media->kept[1].dir, h.data_dir() / "recordings");
  EXPECT_EQ(media->kept[1].name, "n_1");
}

TEST(NoteCommandsBuiltIn, SyncPutFileSaysKeepingIsNotAvailableYet) {
  // No states are given, so the built-in media functions are in place. The kind and name are good
  // ones, which leaves the keeping itself as the step that answers.
  Harness h(test::surface(true));
  EXPECT_EQ(shown(h.invoke("sync_put_file", R"({"kind":"image","name":"a.png","base64":""})")),
            "error: sync_put_file is not available in this build yet.");
}

}  // namespace
}  // namespace quarl::commands
