#pragma once
// The one HTTP client of the program, on libcurl; nothing else includes
// curl. A client is made once with its policy (time-outs, redirects, user
// agent) and sends any number of requests, one at a time per client; make
// one client per thread.
//
// Only http and https are spoken, for the request and for every redirect: a
// "file:" or "ftp:" address fails the request and reads nothing. A client
// may narrow that to https alone (Policy::https_only).
//
// Error texts never hold the request's address or its headers: webhook
// addresses and tokens travel in them. A caller that wants the address in a
// message adds it itself.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clock/clock.h"

namespace quarl::http {

// A failure text with its causes, most general first.
struct Error {
  std::string text;
  std::vector<std::string> causes;
};

// The error's text and then each of its causes, joined by ": ".
inline std::string describe(const Error& e) {
  std::string text = e.text;
  for (const auto& cause : e.causes) text += ": " + cause;
  return text;
}

struct Policy {
  // Connecting, the TLS handshake included. Zero is no bound of its own:
  // the total time-out bounds the connect too (libcurl keeps its own
  // 300-second ceiling when there is no total either).
  std::chrono::milliseconds connect_timeout{15000};
  // The longest wait for the next byte of the answer, head or body; zero is
  // no limit. Checked about once a second, against `clock`.
  std::chrono::milliseconds read_timeout{30000};
  // From the start of the request to the end of the answer; zero is none.
  std::chrono::milliseconds total_timeout{0};
  // Redirects followed in a row; 0 follows none (a 3xx is the answer). One
  // more than this fails the request.
  int max_redirects = 10;
  std::string user_agent;  // empty: none is sent
  // Speak https only, for the request and every redirect: an http address
  // fails as no_answer and nothing reaches its server.
  bool https_only = false;
  // More trusted roots (PEM, one or more certificates) beside the
  // system's. Only tests set it.
  std::string extra_root_pem;
  // The read time-out's clock; required: a client made without one is
  // refused (Client::make).
  std::shared_ptr<clock::Clock> clock;
};

struct Request {
  Request() = default;
  Request(std::string u, std::vector<std::pair<std::string, std::string>> h = {})
      : url(std::move(u)), headers(std::move(h)) {}

  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  std::string method = "GET";                                // letters only
  std::optional<std::string> body;                           // sent as it is, with any method
};

// The head of the final answer (not of the redirects before it).
struct Head {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string final_url;

  // The first header of that name, any case; none when absent.
  std::optional<std::string> header(std::string_view name) const;
};

// What a request hands its answer to. Answering false stops the transfer.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool head(const Head& head) = 0;
  virtual bool piece(std::string_view bytes) = 0;
};

// Polled during the transfer; true ends it.
using StopCheck = std::function<bool()>;

struct Outcome {
  enum class Kind {
    complete,         // the whole answer was handed to the sink
    stopped_by_sink,  // the sink answered false
    stopped,          // the stop check answered true
    unsent,           // the request could not be made (nothing was sent)
    no_answer,        // failed before a complete head arrived
    broken_body,      // failed during the body
  };
  Kind kind = Kind::complete;
  bool timed_out = false;  // the failure was a time-out (read, connect or total)
  Error error;             // for unsent, no_answer and broken_body

  bool ok() const { return kind == Kind::complete; }
};

// A whole answer, read with a size cap.
struct Answer {
  Head head;
  std::string body;
};

// Sees the head of the final answer before any of its body; false stops
// the transfer there, the body unread.
using HeadCheck = std::function<bool(const Head&)>;

// What a capped read got, whole or not.
struct CappedAnswer {
  Outcome outcome;
  std::optional<Head> head;  // none when no complete head arrived
  std::string body;          // never more than the cap
  bool too_long = false;     // the body went past the cap: broken_body
};

class Client {
 public:
  // Fails when the policy cannot be used (an extra root that is no PEM
  // certificate, libcurl that cannot start).
  static std::expected<Client, Error> make(Policy policy);

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  Outcome send(const Request& request, Sink& sink, const StopCheck& stop = {});

  // The whole body, at most `max_bytes` of it; a longer body fails
  // (broken_body, "the answer is longer than {} bytes").
  std::expected<Answer, Outcome> read_whole(const Request& request, std::size_t max_bytes,
                                            const StopCheck& stop = {});
  // The same read, keeping the head and the body of a failed one too;
  // `wanted`, when given, may refuse the body (stopped_by_sink).
  CappedAnswer read_capped(const Request& request, std::size_t max_bytes,
                           const StopCheck& stop = {}, const HeadCheck& wanted = {});

  const Policy& policy() const;

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarl::http
