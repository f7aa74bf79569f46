/*
 * Pins the JSON text of the location answers by serializing hand-built values and comparing whole
 * strings, so key order, spelling and compact spacing all count. Members left unset must come out
 * as null rather than drop out.
 */
#include "library/location/location_answers.h"

#include <gtest/gtest.h>

namespace quarl::library {
namespace {

TEST(LocationAnswers, WriteEveryKeyInOrderWithNullForWhatIsAbsent) {
  const RootInfo app{.kind = "app", .reachable = true, .notes = 3, .own = "/data/Library"};
  // A chosen folder that is out of reach keeps its path and name, and own still gives the app's
  // library.
  const RootInfo fallen{.kind = "folder",
                        .path = "/media/usb/Notes",
                        .name = "Notes",
                        .reachable = false,
                        .notes = 0,
                        .own = "/data/Library"};
  EXPECT_EQ(
      json::to_compact(app),
      R"({"kind":"app","path":null,"name":null,"reachable":true,"notes":3,"own":"/data/Library"})");
  EXPECT_EQ(
      json::to_compact(fallen),
      R"({"kind":"folder","path":"/media/usb/Notes","name":"Notes","reachable":false,"notes":0,)"
      R"("own":"/data/Library"})");

  const FolderInfo chosen{
      .path = "/home/me/Vault", .name = "Vault", .markdown = 12, .obsidian = true, .notes = 5};
  EXPECT_EQ(
      json::to_compact(chosen),
      R"({"kind":"folder","path":"/home/me/Vault","name":"Vault","markdown":12,"obsidian":true,"notes":5})");
  EXPECT_EQ(json::to_compact(std::optional<FolderInfo>{}), "null");

  // The five counts all differ, so two swapped keys would show, and status must nest a whole
  // RootInfo with its nulls.
  const Relocated moved{
      .notes = 5, .adopted = 1, .renamed = 2, .same = 3, .removed = 4, .status = app};
  EXPECT_EQ(
      json::to_compact(moved),
      R"({"notes":5,"adopted":1,"renamed":2,"same":3,"removed":4,"status":)"
      R"({"kind":"app","path":null,"name":null,"reachable":true,"notes":3,"own":"/data/Library"}})");
}

}  // namespace
}  // namespace quarl::library
