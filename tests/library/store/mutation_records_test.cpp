/*
 * Pins the JSON that passes between the page and the store for note commands. Requests are read
 * with the argument reader, in object and array form, and compared with whole structs or with
 * exact error texts. Answers go the other way: variants are written to compact text whose first
 * key is the status tag. Unlike a note, a request refuses keys it does not know, so a misspelled
 * field fails instead of being dropped. Errors from the argument reader carry no line or column.
 */
#include "library/store/mutation_records.h"

#include <gtest/gtest.h>

#include "support/record_reading.h"

namespace quarl::library {
namespace {

using testing::error_of;
using testing::From;
using testing::read_from;

const Note note{.id = "n",
                .body = "b",
                .created_at = 1,
                .updated_at = 2,
                .source = "capture",
                .path = "Inbox/n.md",
                .revision = 4};
// The exact text of `note` as it stands inside an answer. The fields left unset above still
// appear, as null or false, so an answer's note has the same keys as a note written alone.
const char* const note_compact =
    R"({"id":"n","body":"b","createdAt":1,"updatedAt":2,"source":"capture","starred":false,)"
    R"("archivedAt":null,"recordingMs":null,"segments":null,"formatted":null,"formattedFor":null,)"
    R"("formattedModel":null,"path":"Inbox/n.md","revision":4})";

TEST(ApplyCommandRequestRecord, ReadsBothFormsAndTheBeforeFieldsMayBeAbsent) {
  const ApplyCommandRequest append{"m1", "n", "append", 3, "old", "old\nnew", "capture"};
  // A create has nothing before it, so both before-fields are empty. The cases below reach this
  // same value from absent keys, from nulls and from nulls in array places.
  const ApplyCommandRequest create{"m2",         "n2",  "create", std::nullopt,
                                   std::nullopt, "new", "editor"};
  struct Case {
    const char* text;
    const ApplyCommandRequest* request;
  };
  const Case cases[] = {
      {R"({"mutationId":"m1","noteId":"n","kind":"append","beforeRevision":3,"beforeBody":"old",)"
       R"("afterBody":"old\nnew","source":"capture"})",
       &append},
      {R"(["m1","n","append",3,"old","old\nnew","capture"])", &append},
      {R"({"source":"editor","afterBody":"new","kind":"create","noteId":"n2","mutationId":"m2"})",
       &create},
      {R"({"mutationId":"m2","noteId":"n2","kind":"create","beforeRevision":null,"beforeBody":null,)"
       R"("afterBody":"new","source":"editor"})",
       &create},
      {R"(["m2","n2","create",null,null,"new","editor"])", &create},
      // A key the page gave twice reaches the reader once, as given last.
      {R"({"mutationId":"x","source":"editor","afterBody":"new","kind":"create","noteId":"n2",)"
       R"("mutationId":"m2"})",
       &create},
  };
  for (const Case& c : cases) {
    auto r = read_from<ApplyCommandRequest>(From::argument, c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, *c.request) << c.text;
  }
}

TEST(ApplyCommandRequestRecord, RefusesUnknownKeysAndShortArrays) {
  // The message lists the accepted keys in the order of the struct's fields, so adding, renaming
  // or reordering a field changes this text.
  const char* const seven =
      "expected one of `mutationId`, `noteId`, `kind`, `beforeRevision`, `beforeBody`, "
      "`afterBody`, `source`";
  struct Case {
    std::string text;
    std::string error;
  };
  // In array form the place decides the meaning: in the five-value case `new` lands fourth, where
  // `beforeRevision` belongs, and fails as a string instead of an i64. Eight values fail too,
  // since nothing may follow the seventh. In the case with two unknown keys the sorted order is
  // `afterBody`, `extra`, `zeta`, so `extra` is named although `zeta` was typed first.
  const Case cases[] = {
      {R"({"mutationId":"m","noteId":"n","kind":"create","afterBody":"a","source":"editor","note":{}})",
       std::string("unknown field `note`, ") + seven},
      // Refused before any missing field is looked for.
      {R"({"x":1})", std::string("unknown field `x`, ") + seven},
      // An argument's keys reach the reader in byte order: the first unknown
      // one in that order is named.
      {R"({"zeta":1,"extra":2,"afterBody":"a"})", std::string("unknown field `extra`, ") + seven},
      // A key in other capitals is another key, and refused too.
      {R"({"MutationId":"m"})", std::string("unknown field `MutationId`, ") + seven},
      {R"({"noteId":"n","kind":"create","afterBody":"a","source":"editor"})",
       "missing field `mutationId`"},
      {R"({"mutationId":"m","noteId":"n","kind":"create","source":"editor"})",
       "missing field `afterBody`"},
      // The optional before-fields still take their elements.
      {R"(["m","n","create","new","editor"])", "invalid type: string \"new\", expected i64"},
      {R"(["m","n","create",null,null,"new"])",
       "invalid length 6, expected struct ApplyCommandRequest with 7 elements"},
      {R"(["m","n"])", "invalid length 2, expected struct ApplyCommandRequest with 7 elements"},
      {R"({"mutationId":"m","noteId":"n","kind":"create","beforeRevision":"3","afterBody":"a",)"
       R"("source":"editor"})",
       "invalid type: string \"3\", expected i64"},
      {R"(["m","n","create",null,null,"new","editor",1])",
       "invalid length 8, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct ApplyCommandRequest"},
  };
  // Stops at the first fault found, so a text with several faults is expected to report just one
  // of them.
  for (const Case& c : cases) {
    EXPECT_EQ(error_of<ApplyCommandRequest>(From::argument, c.text), c.error) << c.text;
  }
}

TEST(CommandAnswers, WriteTheirTagFirstThenTheVariantsKeys) {
  struct Case {
    std::string written;
    std::string expected;
  };
  // `CommandConflict` serves both answer types and must read the same from either. Its `current`
  // is written as null when there is no note, and so is the `note` of an undo that leaves none
  // behind; the key itself stays. The two outcomes without data write nothing but their status.
  const Case cases[] = {
      {json::to_compact(ApplyAnswer(Applied{"m1", note})),
       std::string(R"({"status":"applied","mutationId":"m1","note":)") + note_compact + "}"},
      {json::to_compact(ApplyAnswer(CommandConflict{note})),
       std::string(R"({"status":"conflict","current":)") + note_compact + "}"},
      {json::to_compact(ApplyAnswer(CommandConflict{})), R"({"status":"conflict","current":null})"},
      {json::to_compact(UndoAnswer(Undone{"m1", note})),
       std::string(R"({"status":"undone","mutationId":"m1","note":)") + note_compact + "}"},
      {json::to_compact(UndoAnswer(Undone{"m1", std::nullopt})),
       R"({"status":"undone","mutationId":"m1","note":null})"},
      {json::to_compact(UndoAnswer(CommandConflict{})), R"({"status":"conflict","current":null})"},
      {json::to_compact(UndoAnswer(AlreadyUndone{})), R"({"status":"already-undone"})"},
      {json::to_compact(UndoAnswer(MutationNotFound{})), R"({"status":"not-found"})"},
      {json::to_compact(RecentCommand{"m1", "n", "append", 1700000000000}),
       R"({"mutationId":"m1","noteId":"n","kind":"append","createdAt":1700000000000})"},
      // No command standing: null, not an empty object.
      {json::to_compact(std::optional<RecentCommand>{}), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected);
}

}  // namespace
}  // namespace quarl::library
