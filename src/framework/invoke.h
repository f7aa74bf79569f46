#pragma once
// The invoke call: one command the page invoked, with its arguments, and the
// reply through which it is answered exactly once.
//
// JSON travels as text here: the payload as the page sent it, the success
// value as the command's result written out. Reading and writing it is the
// command surface's business.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/access.h"
#include "framework/headers.h"

namespace quarl::framework {

// What the page sent with the call: a JSON value (normally an object of
// camelCase arguments) or raw bytes.
class Payload {
 public:
  static Payload json(std::string text) { return Payload(false, std::move(text)); }
  static Payload bytes(std::string data) { return Payload(true, std::move(data)); }
  Payload() : Payload(false, "{}") {}

  bool is_bytes() const { return is_bytes_; }
  // The JSON text, or the bytes, as sent.
  const std::string& data() const { return data_; }

 private:
  Payload(bool is_bytes, std::string data) : is_bytes_(is_bytes), data_(std::move(data)) {}
  bool is_bytes_;
  std::string data_;
};

// A command's answer: the JSON text of its result, or one sentence that the
// page's call is rejected with.
using Answer = std::expected<std::string, std::string>;

// The call's reply channel. Exactly one answer reaches the page: a second
// one is refused, and a reply dropped without an answer sends the error
// dropped_text(command), so no page call is left waiting.
// Move it into the task that will answer; it is not shared between threads.
class Reply {
 public:
  // Takes the answer to the page; the transport supplies it.
  using Sink = std::move_only_function<void(Answer)>;

  Reply() = default;  // goes nowhere: every answer is refused
  Reply(std::string command, Sink sink);
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;
  ~Reply();

  // Each answers true when this was the answer sent, false when the call had
  // been answered already.
  bool send(Answer answer);
  bool ok(std::string json) { return send(Answer(std::move(json))); }
  bool err(std::string sentence) { return send(std::unexpected(std::move(sentence))); }

  bool answered() const { return !sink_; }

 private:
  void drop();
  std::string command_;
  Sink sink_;
};

struct InvokeCall {
  std::string command{};  // compared byte for byte
  Payload payload{};
  Headers headers{};
  Caller caller{};  // from the transport, never from the payload
  Grant grant{};    // filled in by the access control before dispatch
  Reply reply{};
};

// The framework's own answers.
std::string not_found_text(std::string_view command);  // "Command <name> not found"
std::string dropped_text(std::string_view command);    // a call dropped unanswered

}  // namespace quarl::framework
