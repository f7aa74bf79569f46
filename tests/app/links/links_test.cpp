#include "app/links/links.h"

#include <gtest/gtest.h>

#include "framework/testing/harness.h"
#include "support/application.h"

namespace quarl::links {
namespace {

using framework::testing::Harness;
using framework::testing::shown;

std::size_t link_events(const Harness& h) {
  std::size_t n = 0;
  for (const auto& e : h.events()) {
    if (e.name == LINK_EVENT) {
      EXPECT_EQ(e.payload, "null");
      ++n;
    }
  }
  return n;
}

TEST(Links, TheStartUpLinkIsTakenOnceThenNone) {
  // The plugin reports what the application was started with; what is no
  // address is no link.
  Harness h(testing::assembled({"VORADODI://new/a/../note?x=1", "not a link"}));
  ASSERT_FALSE(h.startup_failure());
  EXPECT_EQ(shown(h.invoke("links_take")), R"(ok: ["voradodi://new/note?x=1"])");
  EXPECT_EQ(shown(h.invoke("links_take")), "ok: []");
  EXPECT_EQ(link_events(h), 1u);
}

TEST(Links, LinksArrivingBeforeATakeComeTogetherInArrivalOrder) {
  Harness h(testing::assembled());
  h.deep_link().arrive(R"(["voradodi://b"])");
  h.deep_link().arrive(R"(["voradodi://a", "voradodi://b"])");
  // Both events are awaited before the take, so both arrivals are in the list by then. The
  // repeated b is kept.
  ASSERT_TRUE(h.wait_for_events(2));
  EXPECT_EQ(shown(h.invoke("links_take")), R"(ok: ["voradodi://b","voradodi://a","voradodi://b"])");
  EXPECT_EQ(link_events(h), 2u);  // one per arrival
  EXPECT_EQ(shown(h.invoke("links_take")), "ok: []");
}

TEST(Links, APayloadThatIsNotAllAddressesChangesNothing) {
  Harness h(testing::assembled());
  for (const char* payload : {"", "not json", "null", "{}", R"("voradodi://x")", "[1]",
                              R"(["voradodi://x", null])", R"(["voradodi://x", "no address"])",
                              R"(["voradodi://a b"])", R"(["voradodi://x"] trailing)"}) {
    h.deep_link().arrive(payload);
    EXPECT_EQ(read_new_url(payload), std::nullopt) << payload;
  }
  h.deep_link().arrive("[]");  // read, but nothing to tell
  EXPECT_EQ(shown(h.invoke("links_take")), "ok: []");
  EXPECT_EQ(link_events(h), 0u);
}

TEST(Links, ReadNewUrlGivesTheNormalForms) {
  // An empty array is a successful read without links, not the nullopt of an unreadable payload.
  EXPECT_EQ(read_new_url("[]"), std::vector<std::string>{});
  EXPECT_EQ(read_new_url(R"([" voradodi://Note/./x ", "https://EXAMPLE.com:443"])"),
            (std::vector<std::string>{"voradodi://Note/x", "https://example.com/"}));
}

}  // namespace
}  // namespace quarl::links
