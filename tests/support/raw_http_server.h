#pragma once
// A loopback HTTP server that answers each path with bytes written as they
// are, for the answers a server library will not send: no Content-Type at
// all, a redirect of any status, a body that stops before its declared
// length and then keeps the connection open. It also sees whether the
// client hung up before the server was done, which tells a test that a
// body was never read. A TLS client meets a server that takes its
// connection and never answers the handshake.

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

struct RawReply {
  std::string head;  // status line and headers, each line ending "\r\n", then "\r\n"
  std::string body;  // written after the head
  // After the body, keep the connection open, sending nothing, until the
  // client hangs up or the server stops. With an empty head, nothing at
  // all is answered.
  bool then_silence = false;

  // A head of `status` with these header lines (each "Name: value").
  static std::string head_of(int status, const std::vector<std::string>& headers);
};

struct RawLogged {
  std::string path;  // the request target, query included
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t body_sent = 0;  // bytes of the body written before the client hung up
  bool client_left = false;   // the client closed the connection first

  std::optional<std::string> header(const std::string& name) const;
};

class RawServer {
 public:
  RawServer();
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  // "http://127.0.0.1:<port>".
  std::string base() const;
  int port() const { return port_; }

  // The path's answer (query included); "*" answers every path without
  // one of its own, and any other path gets a 404.
  void script(const std::string& path, RawReply reply);
  std::vector<RawLogged> log() const;
  // Connections taken so far, a request head read from them or not.
  std::size_t accepted() const;
  // Waits up to `within` until `count` connections were taken; false when
  // fewer came.
  bool wait_accepted(std::size_t count,
                     std::chrono::milliseconds within = std::chrono::seconds(60)) const;
  // Waits up to 10 s until the request with this index has seen its client
  // hang up; false when it did not.
  bool wait_client_left(std::size_t index) const;

 private:
  void serve(int fd);

  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, RawReply> scripts_;
  std::vector<RawLogged> log_;
  std::size_t accepted_ = 0;
};

}  // namespace quarl::testing
