#pragma once
// The Slack commands through the harness by name, against a loopback HTTPS
// server playing Slack's webhook host, whose address is given through the
// host setting. Every webhook path in these tests holds "T0SECRET", so a
// leak of an address is easy to look for.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/commands/handler.h"
#include "app/seams.h"
#include "framework/builder.h"
#include "framework/testing/harness.h"
#include "crypto/protect/protector.h"
#include "web/slack/settings.h"
#include "support/faulty_files.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace quarl::slack::test {

using framework::testing::Harness;
using framework::testing::shown;
using quarl::testing::Reply;
using quarl::testing::TestServer;

// `files` is the seam slack.json and the key go through; none is the
// system's.
inline framework::Builder with_settings(Settings settings,
                                        std::shared_ptr<files::Files> files = nullptr) {
  framework::Builder b;
  b.setup([settings, files](const framework::App& app) -> std::expected<void, std::string> {
    const app::Seams system = app::system_seams();
    app::manage_seams(app, {.files = files ? *files : system.files,
                            .clock = system.clock,
                            .locks = system.locks,
                            .environment = system.environment,
                            .engine = system.engine});
    app.manage(std::make_shared<Settings>(settings));
    return {};
  });
  b.invoke_handler(commands::invoke_handler);
  return b;
}

class Slack : public ::testing::Test {
 protected:
  TestServer server{true};
  std::shared_ptr<quarl::testing::FaultyFiles> files =
      std::make_shared<quarl::testing::FaultyFiles>();

  std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }
  // The settings as the environment would give them, for this server.
  Settings settings() const {
    Settings s = read_settings([&](const char* name) -> std::string {
      return std::string(name) == "QUARL_SLACK_HOST" ? host() : "";
    });
    s.total_timeout = std::chrono::milliseconds(3'000);
    s.extra_root_pem = server.root_pem();
    return s;
  }

  // Through the twin `files`.
  Harness& start(Settings s) {
    h_ = std::make_unique<Harness>(with_settings(std::move(s), files));
    return *h_;
  }
  Harness& start() { return start(settings()); }
  Harness& h() { return *h_; }

  // A webhook on the test server; `path` follows "/services/".
  std::string hook(const std::string& path = "T0SECRET/B1/x") const {
    return "https://" + host() + "/services/" + path;
  }

  std::string call(const std::string& command, const std::string& args = "{}") {
    return shown(h_->invoke(command, args));
  }
  std::string save(const std::string& id, const std::string& url) {
    return call("slack_save_channel", R"({"id":")" + id + R"(","url":")" + url + R"("})");
  }
  std::string forget(const std::string& id) {
    return call("slack_forget_channel", R"({"id":")" + id + R"("})");
  }
  std::string post(const std::string& id, const std::string& payload) {
    return call("slack_post", R"({"id":")" + id + R"(","payload":)" + payload + "}");
  }
  std::string channels() { return call("slack_channels"); }

  std::filesystem::path file() const { return h_->data_dir() / "slack.json"; }
  // The kept channels' JSON, opened with this user's key.
  std::string kept() const {
    const std::string bytes = quarl::testing::read_file(file());
    auto opened =
        protect::Protector(h_->config_dir(), quarl::files::system()).unprotect("slack.json", bytes);
    if (!opened) return "cannot open: " + opened.error();
    return opened->bytes;
  }
  void put_file(const std::string& bytes) const { quarl::testing::write_file(file(), bytes); }

  std::string not_a_webhook() const {
    return "error: That isn't a Slack incoming webhook. It starts with https://" + host() +
           "/services/.";
  }

 private:
  std::unique_ptr<Harness> h_;
};

inline const char* const NOT_OURS = "error: That isn't a channel Pellow.md made.";
inline const char* const NOT_KEPT =
    "error: This channel's webhook isn't on this device. Add the channel again in Settings \u203a "
    "Plugins \u203a Slack.";

}  // namespace quarl::slack::test
