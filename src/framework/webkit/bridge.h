#pragma once
// The bridge: the script the window puts into the page at document start,
// before any of the page's own. It gives the page one object, window.quarl:
//
//   invoke(command, args)  a Promise of the command's JSON answer, rejected
//                          with its error sentence; `args` is an object of
//                          camelCase keys, or raw bytes (an ArrayBuffer or a
//                          typed array); plugin commands are named
//                          "plugin:<name>|<command>"
//   listen(event, handler) calls handler(payload) for each such event;
//                          answers a function that stops listening
//   origin(scheme)         the address a scheme is served at, ending in "/"
//
// Events arrive through event_script(), which the window evaluates in the
// page on the event loop's thread.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "framework/shell.h"

namespace quarl::framework::webkit {

// `origins` maps each scheme the page may fetch from to its address.
// `extra` is appended inside the same scope and may use the bridge's own
// `invoke` (the opener's link-click rule uses it) and `invokeNow(command,
// args)`, a call that blocks the page until it is answered and gives
// [true, answer] or [false, error sentence] (the page's confirm uses it).
std::string bridge_script(const std::map<std::string, std::string>& origins,
                          const std::string& extra = {});

// The script that hands page call `number` its answer (ipc.h): the body of a
// function given the answer's JSON text as `text`. It hands it over only in
// a document of `origin`, the origin of the page that made the call, so an
// answer never lands in a page the view went on to; it returns true once the
// bridge took the text.
std::string answer_script(std::uint64_t number, std::string_view origin);

// The script that hands `event` to the page's listeners. The name and the
// payload travel as string literals, so no text of theirs runs as code.
std::string event_script(const Event& event);

}  // namespace quarl::framework::webkit
