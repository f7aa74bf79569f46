// The window's answer to the engine's permission requests: the microphone
// for the application's own documents, nothing else for anyone.
#include "framework/webkit/permissions.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarl::framework::webkit {
namespace {

TEST(WindowPermissions, OnlyTheMicrophoneForTheApplicationsOwnDocuments) {
  const std::vector<std::string> own = {"quarl://localhost/", "ota://localhost/"};
  using enum PermissionKind;
  struct Case {
    PermissionKind kind;
    std::string_view address;
    bool granted;
  };
  const Case cases[] = {
      {microphone, "quarl://localhost/index.html", true},
      {microphone, "quarl://localhost/", true},
      {microphone, "ota://localhost/b42/index.html?x=1#y", true},
      // Every other kind, even for the page itself.
      {camera, "quarl://localhost/index.html", false},
      {microphone_and_camera, "quarl://localhost/index.html", false},
      {screen, "quarl://localhost/index.html", false},
      {other, "quarl://localhost/index.html", false},
      {other, "ota://localhost/index.html", false},
      // Every other address, however close to an own one.
      {microphone, "http://127.0.0.1:8123/", false},
      {microphone, "https://example.org/quarl://localhost/", false},
      {microphone, "quarl://localhost.example.org/", false},
      {microphone, "quarl://localhost", false},
      {microphone, "QUARL://LOCALHOST/index.html", false},
      {microphone, "rec://localhost/take.wav", false},
      {microphone, "img://localhost/a.svg", false},
      {microphone, "about:blank", false},
      {microphone, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grants_permission(c.kind, c.address, own), c.granted)
        << static_cast<int>(c.kind) << " " << c.address;
  }
}

TEST(WindowPermissions, AnOriginThatIsNoOriginGrantsNothing) {
  // Without its "/" a prefix would admit "quarl://localhost.example.org/";
  // an empty one would admit every address.
  for (const std::vector<std::string>& own :
       {std::vector<std::string>{}, {""}, {"/"}, {"quarl://localhost"}, {"quarl"}}) {
    EXPECT_FALSE(
        grants_permission(PermissionKind::microphone, "quarl://localhost.example.org/", own));
    EXPECT_FALSE(grants_permission(PermissionKind::microphone, "/x", own));
  }
}

}  // namespace
}  // namespace quarl::framework::webkit
