#pragma once
// The Notion commands through the harness by name, against a loopback HTTPS
// server playing both Notion's API (under /v1/) and the renewal service,
// whose addresses are given through the two settings. Every token in these
// tests begins with "secret_", so a leak is easy to look for.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/commands/handler.h"
#include "app/seams.h"
#include "framework/builder.h"
#include "framework/testing/harness.h"
#include "web/notion/settings.h"
#include "web/notion/store.h"
#include "process/paths.h"
#include "crypto/protect/protector.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace quarl::notion::test {

using framework::testing::Harness;
using framework::testing::shown;
using quarl::testing::Logged;
using quarl::testing::Reply;
using quarl::testing::TestServer;

inline constexpr const char* REFRESH = "/quarl/api/notion/refresh";

inline framework::Builder with_settings(Settings settings) {
  framework::Builder b;
  b.setup([settings](const framework::App& app) -> std::expected<void, std::string> {
    app::manage_seams(app, app::system_seams());
    app.manage(std::make_shared<Settings>(settings));
    return {};
  });
  b.invoke_handler(commands::invoke_handler);
  return b;
}

class Proxy : public ::testing::Test {
 protected:
  TestServer server{true};

  // The settings as the environment would give them; `refresh` empty
  // leaves the renewal unset.
  Settings settings(std::string refresh) const {
    const std::string api = server.base() + "/v1/";
    Settings s = read_settings([&](const char* name) -> std::string {
      if (std::string(name) == "QUARL_NOTION_API") return api;
      if (std::string(name) == "QUARL_NOTION_REFRESH") return refresh;
      return "";
    });
    s.extra_root_pem = server.root_pem();
    return s;
  }
  Settings settings() const { return settings(server.base()); }

  Harness& start(Settings s) {
    h_ = std::make_unique<Harness>(with_settings(std::move(s)));
    return *h_;
  }
  Harness& start() { return start(settings()); }
  Harness& h() { return *h_; }

  std::string request(const std::string& request_json) {
    return shown(h_->invoke("notion_request", R"({"request":)" + request_json + "}"));
  }
  void sign_in(const std::string& account_json) {
    ASSERT_EQ(shown(h_->invoke("notion_save_account", R"({"account":)" + account_json + "}"))
                  .rfind("ok: ", 0),
              0u);
  }
  std::string account() { return shown(h_->invoke("notion_account")); }

  std::filesystem::path file() const { return h_->data_dir() / "notion.json"; }
  // The kept account's JSON, opened with this user's key.
  std::string kept() const {
    const std::string bytes = quarl::testing::read_file(file());
    auto opened =
        protect::Protector(h_->config_dir(), files::system()).unprotect("notion.json", bytes);
    if (!opened) return "cannot open: " + opened.error();
    return opened->bytes;
  }
  // Puts these bytes in place of notion.json as they are.
  void put_file(const std::string& bytes) const { quarl::testing::write_file(file(), bytes); }

  // The paths the server saw, in order.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const Logged& l : server.log()) out.push_back(l.method + " " + l.path);
    return out;
  }

 private:
  std::unique_ptr<Harness> h_;
};

inline const char* const ACCOUNT =
    R"({"accessToken":"secret_access","refreshToken":"secret_refresh","botId":"bot",)"
    R"("workspaceId":"ws","workspaceName":"Home","workspaceIcon":"H"})";
inline const char* const NO_REFRESH = R"({"accessToken":"secret_access","workspaceName":"Home"})";

}  // namespace quarl::notion::test
