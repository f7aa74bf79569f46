/*
 * Builds the JavaScript text that links the page to the application. bridge_script() wraps the
 * origins table, the fixed bridge code and the caller's extra code in one strict function scope.
 * answer_script() and event_script() produce short calls to the functions which that code defines
 * on window, so the bridge has to run first in a document. Names, origins and payloads pass
 * through script_literal(); `extra` is inserted as code.
 */
#include "framework/webkit/bridge.h"

#include "json/writer.h"

namespace quarl::framework::webkit {
namespace {

// U+2028 and U+2029 end a line in older script grammars; escape them too.
std::string script_literal(std::string_view s) {
  // The JSON quoting comes first and the loop works on its output, so the backslashes added below
  // are not escaped a second time.
  std::string quoted;
  json::append_quoted(quoted, s);
  std::string out;
  out.reserve(quoted.size());
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    // Each separator is three UTF-8 bytes. Adding 2 here, plus the loop's own ++i, steps over all
    // three; near the end compare() sees a shorter piece and simply does not match.
    if (quoted.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (quoted.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else if (quoted[i] == '<') {
      out += "\\u003c";  // no "</script>" inside a literal
    } else {
      out += quoted[i];
    }
  }
  return out;
}

// The early return keeps the first bridge, with its pending calls, if the script runs twice in a
// document. answer() accepts a value only for a number still in `waiting`, and only once. For call
// 7 a large answer is stored in `arrived` under 7, and the 202 response takes it out through
// done(); with any other status the answer or error is read from the response body. deliver()
// walks a copy of the listener set, so handlers may add or remove listeners, and one that throws
// does not stop the rest.
constexpr const char* BRIDGE = R"JS(
  if (window.quarl) return;
  const ipc = "ipc://localhost/";
  const listeners = new Map();
  // Calls are numbered; a large answer comes beside the response, as its
  // text (by script) or already parsed (by the window's module in this
  // process), kept here by its call's number until the call's response
  // (202) says it is there.
  const waiting = new Set();
  const arrived = new Map();
  let calls = 0;

  function invoke(command, args) {
    if (typeof command !== "string" || command === "") {
      return Promise.reject("a command needs a name");
    }
    const number = ++calls;
    let url = ipc + encodeURIComponent(command);
    let body;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      url += "?bytes&answer=" + number;
      body = args;
    } else {
      url += "?answer=" + number;
      body = JSON.stringify(args === undefined ? {} : args);
    }
    waiting.add(number);
    const done = () => {
      waiting.delete(number);
      const got = arrived.get(number);
      arrived.delete(number);
      return got;
    };
    return fetch(url, { method: "POST", body, cache: "no-store" }).then(
      (response) => {
        if (response.status === 202) {
          const got = done();
          if (got === undefined) throw "Command " + command + " ended without an answer";
          return got.parsed ? got.value : JSON.parse(got.text);
        }
        done();
        return response.text().then((text) => {
          if (!response.ok) throw text;
          return text === "" ? null : JSON.parse(text);
        });
      },
      (failure) => {
        done();
        throw "the call did not reach the application: " + String(failure && failure.message || failure);
      });
  }

  // A call the page waits for, for what has to answer at once (confirm):
  // [true, the answer] or [false, the error sentence]. Unnumbered, so its
  // answer always comes in the response.
  function invokeNow(command, args) {
    const request = new XMLHttpRequest();
    try {
      request.open("POST", ipc + encodeURIComponent(command), false);
      request.send(JSON.stringify(args === undefined ? {} : args));
    } catch (failure) {
      return [false, "the call did not reach the application: " + String(failure && failure.message || failure)];
    }
    const text = request.responseText;
    if (request.status !== 200) return [false, text];
    try {
      return [true, text === "" ? null : JSON.parse(text)];
    } catch (failure) {
      return [false, "Command " + command + " answered no JSON"];
    }
  }

  // `value` is the answer's JSON text, or with `parsed` the value it holds.
  function answer(number, value, parsed) {
    if (!waiting.has(number) || arrived.has(number)) return false;
    if (parsed === true) {
      arrived.set(number, { parsed: true, value });
    } else {
      if (typeof value !== "string") return false;
      arrived.set(number, { parsed: false, text: value });
    }
    return true;
  }

  function listen(event, handler) {
    if (typeof handler !== "function") throw new TypeError("listen needs a function");
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = { handler };
    set.add(entry);
    return () => { set.delete(entry); };
  }

  function origin(scheme) {
    const base = origins[scheme];
    if (base === undefined) throw new Error("no such scheme: " + scheme);
    return base;
  }

  function deliver(event, payloadText) {
    const set = listeners.get(event);
    if (!set || set.size === 0) return;
    let payload = null;
    try { payload = JSON.parse(payloadText); } catch (e) { return; }
    for (const entry of Array.from(set)) {
      try { entry.handler(payload); } catch (e) { console.error(e); }
    }
  }

  Object.defineProperty(window, "quarl", {
    value: Object.freeze({ invoke, listen, origin }),
    writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, "__quarlDeliver", {
    value: deliver, writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, "__quarlAnswer", {
    value: answer, writable: false, configurable: false, enumerable: false,
  });
)JS";

}  // namespace

std::string bridge_script(const std::map<std::string, std::string>& origins,
                          const std::string& extra) {
  std::string table = "{";
  for (const auto& [scheme, base] : origins) {
    // The opening brace is one character, so a size above 1 means an entry is already there and a
    // comma is due.
    if (table.size() > 1) table += ',';
    table += script_literal(scheme) + ':' + script_literal(base);
  }
  table += '}';
  // `extra` follows BRIDGE in the same function, so the early return on a second run skips it too.
  return "(() => {\n  \"use strict\";\n  const origins = Object.freeze(" + table + ");" + BRIDGE +
         extra + "\n})();\n";
}

std::string answer_script(std::uint64_t number, std::string_view origin) {
  // location cannot be shadowed or redefined by a page, and === calls nothing
  // a page could have replaced.
  return "return location.origin === " + script_literal(origin) + " && window.__quarlAnswer(" +
         std::to_string(number) + ", text) === true;";
}

std::string event_script(const Event& event) {
  // The leading test makes the event a silent no-op in a document without the bridge, instead of a
  // script error. The payload stays a string here; deliver() parses it once, and only if the event
  // has listeners.
  return "window.__quarlDeliver && window.__quarlDeliver(" + script_literal(event.name) + ", " +
         script_literal(event.payload) + ");";
}

}  // namespace quarl::framework::webkit
