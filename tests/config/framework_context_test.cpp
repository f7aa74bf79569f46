/*
 * Runs the generated context inside the framework's test harness, to see that access control,
 * assets and identifier survive the conversion by framework_context. Each test builds a fresh
 * application, then invokes commands or reads from the app as a page would.
 */
#include "config/framework_context.h"

#include <gtest/gtest.h>

#include "framework/testing/harness.h"

namespace quarl::config {
namespace {

using framework::testing::Harness;
using framework::testing::shown;

// An application built from the real compiled-in context, with one own
// command, so the tables are exercised exactly as the window would.
Harness compiled_app() {
  // An EXPECT, because a function that returns a value cannot use ASSERT; a failed generation is
  // reported here before the dereference below.
  auto generated = generate_context(embedded_page());
  EXPECT_TRUE(generated) << generated.error();
  framework::Builder b;
  b.invoke_handler([](const framework::App&, framework::InvokeCall& call) {
    // Returning false leaves the call unclaimed by this handler.
    if (call.command != "list_notes") return false;
    call.reply.ok("[]");
    return true;
  });
  return Harness(std::move(b), {.context = framework_context(std::move(*generated))});
}

TEST(FrameworkContext, PageCallsMeetTheCompiledInTables) {
  Harness h = compiled_app();
  EXPECT_EQ(shown(h.invoke("list_notes", "{}")), "ok: []");
  EXPECT_EQ(shown(h.invoke("plugin:dialog|confirm", "{}")),
            "error: Command plugin:dialog|confirm not allowed by ACL");

  // The same command that succeeded above, now from a remote URL: only the caller differs, so the
  // refusal comes from the origin.
  framework::Caller remote{.url = "https://elsewhere.example/page"};
  EXPECT_EQ(
      shown(h.invoke({.command = "list_notes", .payload = {}, .headers = {}, .caller = remote})),
      "error: Command list_notes not allowed by ACL");
}

TEST(FrameworkContext, ServesTheEmbeddedPageAndKeepsTheIdentifier) {
  Harness h = compiled_app();
  auto index = h.app().assets().get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->starts_with("<!doctype html>"));
  EXPECT_FALSE(h.app().assets().get("index.html"));
  EXPECT_EQ(h.app().path().identifier(), "com.orvenworks.quarl");
}

}  // namespace
}  // namespace quarl::config
