#pragma once
// How a command's work sends an event to the page: the event's name and its
// payload as JSON text. The command table hands one to the bodies that emit;
// tests give one that records. Answers false once the page can no longer be
// reached (the event loop has ended); the event is then lost.

#include <functional>
#include <string>

namespace quarl::process {

using Emit = std::function<bool(std::string event, std::string payload_json)>;

}  // namespace quarl::process
