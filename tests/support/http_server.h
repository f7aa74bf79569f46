#pragma once
// A scriptable HTTP or HTTPS server on a loopback address (127.0.0.1 unless
// told otherwise) at a free port, for the tests of the HTTP client and of
// everything that calls out. Each path has a script of replies, used in
// order; the last one repeats. Every request is logged with its method,
// headers and body.
//
// The HTTPS server uses a certificate made at start (an EC key, subject
// alternative names IP 127.0.0.1 and 127.0.0.2) that is its own root: hand
// root_pem() to the client as its extra trusted root.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quarl::testing {

struct Reply {
  enum class Kind {
    // serve, cut and head_then_silence honour Range with 206 and
    // Content-Range; ignore_range always answers 200 with the whole body.
    serve,
    ignore_range,
    status,             // only a status and a short body
    redirect,           // 302 to `location`
    cut,                // declares the whole body, sends `cut_after` bytes of it, hangs up
    head_then_silence,  // the head, then nothing until the server stops
    answer,             // `status` with `body` as `content_type`
  };
  Kind kind = Kind::serve;
  std::string body;
  int status = 200;
  std::string location;
  std::size_t cut_after = 0;
  std::string content_type = "application/json";
  // Wait until this many requests (on any path) have arrived before answering.
  std::size_t hold_until_requests = 0;
  // Send the body in pieces of `pace_bytes` with `pace_delay` between them.
  std::size_t pace_bytes = 0;
  std::chrono::milliseconds pace_delay{0};
  // Wait until the test calls TestServer::release() before answering.
  bool held = false;
  // With serve: no length is declared and the body is sent again and again
  // (chunked) until the client hangs up or the server stops.
  bool endless = false;

  static Reply serve(std::string body);
  static Reply ignoring_range(std::string body);
  static Reply with_status(int status);
  static Reply redirect_to(std::string location);
  static Reply cut_at(std::string body, std::size_t after);
  static Reply head_only(std::string body);
  static Reply answer_with(int status, std::string body,
                           std::string content_type = "application/json");
};

struct Logged {
  std::string path;
  std::optional<std::string> range;  // the Range header as sent
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;
  // Bytes of the answer's body the server handed to the connection.
  std::size_t body_sent = 0;

  // The first header of that name, any case.
  std::optional<std::string> header(const std::string& name) const;
};

class TestServer {
 public:
  // `bind`: the loopback address to listen on (127.0.0.2 stands for
  // another host).
  explicit TestServer(bool https = false, std::string bind = "127.0.0.1");
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // "http://<bind>:<port>" or "https://...", no trailing slash.
  std::string base() const;
  int port() const { return port_; }
  // The certificate's PEM (its own root); empty for plain HTTP.
  const std::string& root_pem() const { return root_pem_; }

  void script(const std::string& path, std::vector<Reply> replies);
  // Lets every held reply, waiting or still to come, be answered.
  void release();
  std::vector<Logged> log() const;
  std::size_t requests() const;

  // A port on 127.0.0.1 where nobody listens (connections are refused).
  static int closed_port();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::string root_pem_;
  bool https_ = false;
  std::string bind_;
};

}  // namespace quarl::testing
