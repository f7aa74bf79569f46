/*
 * Checks through the command harness that library_root answers for the app's own library: null
 * path and name, a count that includes the note created first, and an own path built from the
 * harness's data folder.
 */
#include <gtest/gtest.h>

#include "support/command_fixture.h"
#include "framework/testing/harness.h"

namespace quarl::library {
namespace {

using framework::testing::Harness;
using framework::testing::shown;

TEST(LibraryRootCommand, DescribesTheAppsOwnLibraryWithItsNoteCount) {
  Harness h(testing::surface(true));
  ASSERT_EQ(shown(h.invoke("create_note", R"({"id":"n1","body":"Groceries","source":"editor"})"))
                .substr(0, 3),
            "ok:");
  const std::string own = (h.data_dir() / "Library").string();
  EXPECT_EQ(shown(h.invoke("library_root", "{}")),
            R"(ok: {"kind":"app","path":null,"name":null,"reachable":true,"notes":1,"own":")" +
                own + R"("})");
}

}  // namespace
}  // namespace quarl::library
