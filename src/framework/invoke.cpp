/*
 * Keeps the promise of one answer per call: a set sink_ means unanswered, send() empties it, and a
 * Reply destroyed or overwritten while still holding one sends the dropped error.
 */
#include "framework/invoke.h"

#include <exception>

#include "base/diag.h"
#include "base/echo.h"

namespace quarl::framework {

std::string not_found_text(std::string_view command) {
  return "Command " + base::echoed(command) + " not found";
}

std::string dropped_text(std::string_view command) {
  return "Command " + std::string(command) + " ended without an answer";
}

Reply::Reply(std::string command, Sink sink)
    : command_(std::move(command)), sink_(std::move(sink)) {}

// A moved-from sink is not sure to be empty, so it is set to null; otherwise the source's
// destructor could answer too.
Reply::Reply(Reply&& other) noexcept
    : command_(std::move(other.command_)), sink_(std::exchange(other.sink_, nullptr)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The call held until now is answered as dropped before its sink is replaced.
    drop();
    command_ = std::move(other.command_);
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Reply::~Reply() { drop(); }

bool Reply::send(Answer answer) {
  if (!sink_) return false;
  // Taken out first, so the sink runs once even if it throws.
  Sink sink = std::exchange(sink_, nullptr);
  try {
    sink(std::move(answer));
  } catch (const std::exception& e) {
    diag("the answer to " + command_ + " could not be delivered: " + e.what());
  } catch (...) {
    diag("the answer to " + command_ + " could not be delivered");
  }
  // True even if the sink threw: the answer is spent and cannot be sent again.
  return true;
}

void Reply::drop() {
  if (sink_) {
    diag("command " + command_ + " ended without an answer");
    send(std::unexpected(dropped_text(command_)));
  }
}

}  // namespace quarl::framework
