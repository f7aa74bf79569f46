// The command surface as the page meets it: names matched or refused,
// parameters taken in order with the refusal texts the page relies on, and
// the answers of the bodies that live in the wrappers.
#include "app/commands/handler.h"

#include <gtest/gtest.h>

#include "support/command_fixture.h"

namespace quarl::commands {
namespace {

using framework::testing::Harness;
using framework::testing::shown;

std::string invoke(Harness& h, const std::string& command, const std::string& args = "{}") {
  return shown(h.invoke(command, args));
}

std::string invoke_bytes(Harness& h, const std::string& command, std::string bytes) {
  return shown(
      h.invoke({.command = command, .payload = framework::Payload::bytes(std::move(bytes))}));
}

TEST(InvokeHandler, RefusesNamesOutsideTheTable) {
  Harness h(testing::surface(true));
  for (std::string name : {"link_previews", "Link_preview", "link_preview ", "nope", ""}) {
    EXPECT_EQ(invoke(h, name), "error: Command " + name + " not found");
  }
}

TEST(InvokeHandler, ArgumentsAreTakenBeforeTheBodyRuns) {
  Harness h(testing::surface(true));
  EXPECT_EQ(invoke(h, "update_note", R"({"id":"a","body":"b"})"),
            "error: invalid args `expectedRevision` for command `update_note`: command "
            "update_note missing required key expectedRevision");
}

TEST(InvokeHandler, AStateNobodyRegisteredIsNamedWithItsParameterAndCommand) {
  Harness h(testing::surface(false));
  auto refused = [](const std::string& field, const std::string& command) {
    return "error: state not managed for field `" + field + "` on command `" + command +
           "`. You must call `.manage()` before using this command";
  };
  EXPECT_EQ(invoke(h, "update_note"), refused("store", "update_note"));  // before any argument
  EXPECT_EQ(invoke(h, "library_inspect"), refused("store", "library_inspect"));
  EXPECT_EQ(invoke(h, "links_take"), refused("waiting", "links_take"));
  EXPECT_EQ(invoke(h, "capture_push"), refused("state", "capture_push"));
  EXPECT_EQ(invoke(h, "backup_cancel"), refused("state", "backup_cancel"));
  EXPECT_EQ(invoke(h, "ai_fetch_model", R"({"id":5})"), refused("state", "ai_fetch_model"));
  EXPECT_EQ(invoke(h, "link_preview", R"({"url":"x"})"), refused("settings", "link_preview"));
  EXPECT_EQ(invoke(h, "ai_unload"), refused("engine", "ai_unload"));
  // Commands that need no state run without any.
  EXPECT_EQ(
      invoke(h, "system_audio_available"),
      R"(ok: {"supported":false,"reason":"Only the Mac app can record the computer's sound."})");
}

// Each case: a command, its arguments, and what the page receives.
struct Case {
  const char* command;
  const char* args;
  const char* answer;
};

void run_cases(Harness& h, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(invoke(h, c.command, c.args), c.answer) << c.command << " " << c.args;
  }
}

TEST(InvokeHandler, TakesEachArgumentByItsType) {
  Harness h(testing::surface(true));
  run_cases(
      h,
      {
          // text
          {"get_note", R"({"id":5})",
           "error: invalid args `id` for command `get_note`: invalid type: integer `5`, expected "
           "a string"},
          {"get_note", R"({"id":null})",
           "error: invalid args `id` for command `get_note`: invalid type: null, expected a "
           "string"},
          {"get_note", R"({})",
           "error: invalid args `id` for command `get_note`: command get_note missing required key "
           "id"},
          {"get_note", R"({"ID":"a"})",
           "error: invalid args `id` for command `get_note`: command get_note missing required key "
           "id"},
          {"get_note", R"({"id":"a","other":[1,{"deep":null}]})", "ok: null"},
          {"get_note", R"({"id":5,"id":"a"})",
           "ok: null"},  // the last one given counts
                         // only the first failing parameter is named
          {"update_note", R"({})",
           "error: invalid args `id` for command `update_note`: command update_note missing "
           "required key id"},
          // whole number
          {"update_note", R"({"id":"a","body":"b","expectedRevision":null})",
           "error: invalid args `expectedRevision` for command `update_note`: invalid type: null, "
           "expected i64"},
          {"update_note", R"({"id":"a","body":"b","expectedRevision":9223372036854775808})",
           "error: invalid args `expectedRevision` for command `update_note`: invalid value: "
           "integer `9223372036854775808`, expected i64"},
          {"update_note", R"({"id":"a","body":"b","expectedRevision":3.0})",
           "error: invalid args `expectedRevision` for command `update_note`: invalid type: "
           "floating point `3.0`, expected i64"},
          {"update_note", R"({"id":"a","body":"b","expectedRevision":-9223372036854775808})",
           "error: the note was deleted or changed"},
          // yes or no
          {"set_note_starred", R"({"id":"a","starred":"yes"})",
           "error: invalid args `starred` for command `set_note_starred`: invalid type: string "
           "\"yes\", expected a boolean"},
          // optional text, optional whole number: missing or null are none
          {"set_note_formatted", R"({"id":"a"})", "ok: null"},
          {"set_note_formatted", R"({"id":"a","formatted":null,"formattedFor":null})", "ok: null"},
          {"set_note_formatted", R"({"id":"a","formattedFor":1.5})",
           "error: invalid args `formattedFor` for command `set_note_formatted`: invalid type: "
           "floating point `1.5`, expected i64"},
          {"ota_boot_ok", R"({})", "ok: null"},  // nothing staked
          {"ota_boot_ok", R"({"build":7})",
           "error: invalid args `build` for command `ota_boot_ok`: invalid type: integer `7`, "
           "expected a string"},
          // optional list of RecordedSegment
          {"set_note_recording", R"({"id":"a","recordingMs":5.5})",
           "error: invalid args `recordingMs` for command `set_note_recording`: invalid type: "
           "floating point `5.5`, expected i64"},
          {"set_note_recording",
           R"({"id":"a","recordingMs":10,"segments":[{"text":"hi","startMs":0,"endMs":4},["x",4,9]]})",
           "ok: null"},
          {"set_note_recording", R"({"id":"a","segments":[{"text":"hi","startMs":-1,"endMs":4}]})",
           "error: invalid args `segments` for command `set_note_recording`: invalid value: "
           "integer `-1`, expected u64"},
          {"set_note_recording", R"({"id":"a","segments":{"text":"hi"}})",
           "error: invalid args `segments` for command `set_note_recording`: invalid type: map, "
           "expected a sequence"},
          // count
          {"capture_rewind", R"({"toMs":-1})",
           "error: invalid args `toMs` for command `capture_rewind`: invalid value: integer `-1`, "
           "expected u64"},
          {"capture_rewind", R"({"toMs":18446744073709551615})", "error: No capture is running."},
          // small count, number
          {"geocode_place", R"({"lat":52,"lon":-1.25,"zoom":255,"lang":"en"})",
           "error: The map has no such zoom."},
          {"geocode_place", R"({"lat":52,"lon":-1.25,"zoom":300,"lang":"en"})",
           "error: invalid args `zoom` for command `geocode_place`: invalid value: integer `300`, "
           "expected u8"},
          {"geocode_place", R"({"lat":"52","lon":0,"zoom":1,"lang":"en"})",
           "error: invalid args `lat` for command `geocode_place`: invalid type: string \"52\", "
           "expected f64"},
          // short whole number
          {"export_fd",
           R"({"request":{"name":"n","offsetMinutes":-60,"page":"p","exportedAt":"t","files":[]},"fd":2147483648})",
           "error: invalid args `fd` for command `export_fd`: invalid value: integer `2147483648`, "
           "expected i32"},
          // list of text
          {"recording_delete", R"({"ids":["a","b"]})", R"(ok: {"removed":[],"freedBytes":0})"},
          {"recording_delete", R"({"ids":["a",1]})",
           "error: invalid args `ids` for command `recording_delete`: invalid type: integer `1`, "
           "expected a string"},
          // any JSON value: null is a value, missing is not
          {"slack_post", R"({"id":"c","payload":null})",
           "error: This channel's webhook isn't on this device. Add the channel again in "
           "Settings \u203a Plugins \u203a Slack."},
          {"slack_post", R"({"id":"c"})",
           "error: invalid args `payload` for command `slack_post`: command slack_post missing "
           "required key payload"},
          // a record: object or array form, nothing else
          {"apply_command_mutation", R"({"request":"append"})",
           "error: invalid args `request` for command `apply_command_mutation`: invalid type: "
           "string \"append\", expected struct ApplyCommandRequest"},
          {"apply_command_mutation",
           R"({"request":{"mutationId":"m","noteId":"n","kind":"append","afterBody":"b","source":"editor","extra":1}})",
           "error: invalid args `request` for command `apply_command_mutation`: unknown field "
           "`extra`, expected one of `mutationId`, `noteId`, `kind`, `beforeRevision`, "
           "`beforeBody`, `afterBody`, `source`"},
          {"apply_command_mutation",
           R"({"request":{"mutationId":"m","noteId":"n","kind":"append","afterBody":"b","source":"editor"}})",
           "error: an append command needs the previewed note revision"},
          {"apply_command_mutation",
           R"({"request":["m","n","append",3,"before","after","editor"]})",
           R"(ok: {"status":"conflict","current":null})"},
          {"apply_command_mutation",
           R"({"request":["m","n","create",null,null,"after","Capture"]})",
           "error: a command mutation has an unsupported source"},
          {"notion_save_account", R"({"account":"token"})",
           "error: invalid args `account` for command `notion_save_account`: invalid type: string "
           "\"token\", expected struct Account"},
          {"notion_request", R"({"request":true})",
           "error: invalid args `request` for command `notion_request`: invalid type: boolean "
           "`true`, expected struct Request"},
          {"apply_command_mutation", R"({"request":["m","n","append"]})",
           "error: invalid args `request` for command `apply_command_mutation`: invalid length 3, "
           "expected struct ApplyCommandRequest with 7 elements"},
      });
}

TEST(InvokeHandler, APayloadThatIsNoObjectHasNoArguments) {
  Harness h(testing::surface(true));
  run_cases(h, {
                   {"get_note", R"(["a"])",
                    "error: invalid args `id` for command `get_note`: command get_note missing "
                    "required key id"},
                   {"get_note", R"("id")",
                    "error: invalid args `id` for command `get_note`: command get_note missing "
                    "required key id"},
                   {"ota_boot_ok", R"([1])", "ok: null"},
                   {"backup_files", "null", "error: Choose a drive to back up to."},
                   {"list_notes", "not json", "ok: []"},  // never looked at
                   {"get_note", "{\"id\":",
                    "error: invalid args `id` for command `get_note`: "
                    "EOF while parsing a value at line 1 column 6"},
               });
}

// A payload whose outer object reads but one member's value does not: the
// refusal names that argument, the arguments before it are had, a member
// no parameter names is never read, and a later fault keeps its place in
// the text. A payload that cannot be read into members keeps the first
// argument's refusal.
TEST(InvokeHandler, AFaultInOneArgumentIsNamedWithThatArgument) {
  Harness h(testing::surface(true));
  struct Row {
    std::string command;
    std::string args;
    std::string answer;
  };
  const std::string bad_utf8 = "\"b\xff\"";
  const Row rows[] = {
      {"update_note", R"({"id":"a","body":)" + bad_utf8 + R"(,"expectedRevision":1})",
       "error: invalid args `body` for command `update_note`: invalid unicode code point at line "
       "1 column 21"},
      {"update_note", R"({"body":)" + bad_utf8 + R"(,"expectedRevision":1,"id":"a"})",
       "error: invalid args `body` for command `update_note`: invalid unicode code point at line "
       "1 column 12"},
      {"update_note", "{\"id\":\"a\",\n\"body\":\"x\",\n\"expectedRevision\":[1,]}",
       "error: invalid args `expectedRevision` for command `update_note`: trailing comma at line "
       "3 column 23"},
      {"update_note", R"({"id":"\q","body":)" + bad_utf8 + R"(,"expectedRevision":1})",
       "error: invalid args `id` for command `update_note`: invalid escape at line 1 column 9"},
      {"get_note", R"({"junk":)" + bad_utf8 + R"(,"id":"n"})", "ok: null"},
      {"get_note", R"({"id":"n","junk":[1 2]})", "ok: null"},
      {"get_note", R"({"id":)" + std::string(200, '[') + std::string(200, ']') + "}",
       "error: invalid args `id` for command `get_note`: recursion limit exceeded at line 1 "
       "column 133"},
      // Not readable into members: today's answer, the first argument named.
      {"update_note", R"({"id":"a" "body":"b","expectedRevision":1})",
       "error: invalid args `id` for command `update_note`: expected `,` or `}` at line 1 column "
       "11"},
      {"update_note", R"({"id":"a",)" + bad_utf8 + R"(:"b"})",
       "error: invalid args `id` for command `update_note`: invalid unicode code point at line 1 "
       "column 14"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    EXPECT_EQ(invoke(h, row.command, row.args), row.answer);
  }
}

// A value the page sent comes back in a sentence whole up to 200
// characters; a longer one is cut there and ends with "…".
TEST(InvokeHandler, ASentenceEchoesAtMost200CharactersOfAValue) {
  Harness h(testing::surface(true));
  const std::string exact(200, 'm');
  const std::string huge = std::string(199, 'm') + "\u00e9" + std::string(10'000'000, 'm');
  const std::string cut = std::string(199, 'm') + "\u00e9\u2026";
  EXPECT_EQ(invoke(h, huge), "error: Command " + cut + " not found");
  EXPECT_EQ(invoke(h, exact), "error: Command " + exact + " not found");
  EXPECT_EQ(invoke(h, "apply_command_mutation", R"({"request":")" + huge + "\"}"),
            "error: invalid args `request` for command `apply_command_mutation`: invalid type: "
            "string \"" +
                cut + "\", expected struct ApplyCommandRequest");
  EXPECT_EQ(invoke(h, "ai_delete_model", R"({"id":")" + huge + "\"}"),
            "error: Quarl does not know a model called " + cut + ".");
  EXPECT_EQ(invoke(h, "ai_delete_model", R"({"id":")" + exact + "\"}"),
            "error: Quarl does not know a model called " + exact + ".");
}

TEST(InvokeHandler, ARawBytesPayloadServesOnlyTheWholeRequest) {
  Harness h(testing::surface(true));
  auto bytes = [](const std::string& command, const std::string& key) {
    return "error: invalid args `" + key + "` for command `" + command + "`: command " + command +
           " expected a value for key " + key + " but the IPC call used a bytes payload";
  };
  const std::string pcm("\x00\x00\x80\x3f", 4);
  EXPECT_EQ(invoke_bytes(h, "update_note", pcm), bytes("update_note", "id"));
  EXPECT_EQ(invoke_bytes(h, "ota_boot_ok", pcm), bytes("ota_boot_ok", "build"));  // optional too
  EXPECT_EQ(invoke_bytes(h, "capture_stop", pcm), bytes("capture_stop", "recordAs"));
  EXPECT_EQ(invoke_bytes(h, "capture_push", pcm),
            "error: No capture is running - await capture_start before pushing audio.");
  EXPECT_EQ(invoke_bytes(h, "list_notes", pcm), "ok: []");
  EXPECT_TRUE(invoke_bytes(h, "ota_status", pcm).starts_with("ok: {\"nativeVersion\":"));
  EXPECT_EQ(invoke_bytes(h, "export_cancel", pcm), "ok: null");
}

TEST(WrapperBodies, CancelRaisesTheFlagWhetherOrNotARunIsUnderWay) {
  testing::States states;
  Harness h(testing::surface(true, states));
  EXPECT_FALSE(states.exporting->cancel);
  EXPECT_EQ(invoke(h, "export_cancel"), "ok: null");
  EXPECT_TRUE(states.exporting->cancel);
  EXPECT_FALSE(states.exporting->under_way);
  EXPECT_FALSE(states.backing_up->cancel);  // each state has its own flag

  EXPECT_EQ(invoke(h, "backup_cancel", R"({"ignored":1})"), "ok: null");
  EXPECT_EQ(invoke(h, "backup_cancel"), "ok: null");
  EXPECT_TRUE(states.backing_up->cancel);
  EXPECT_FALSE(states.backing_up->under_way);
}

TEST(WrapperBodies, AnswerTheSameOnEveryCall) {
  Harness h(testing::surface(true));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(
        invoke(h, "system_audio_available"),
        R"(ok: {"supported":false,"reason":"Only the Mac app can record the computer's sound."})");
    EXPECT_EQ(invoke(h, "ai_unload"), "ok: null");
  }
}

}  // namespace
}  // namespace quarl::commands
