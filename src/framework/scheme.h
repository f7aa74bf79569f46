#pragma once
// URI schemes: the page fetches files through schemes of the application's
// own (its pictures, films, recordings and updates). A scheme is registered
// before the window exists, and its handler answers each request
// synchronously, on the thread that delivered it, with a complete response.
// The handler never fails: a refusal is a response with an error status.

#include <functional>
#include <string>

#include "framework/headers.h"

namespace quarl::framework {

class App;

struct SchemeRequest {
  std::string method = "GET";
  std::string uri{};  // the whole address, "img://localhost/<name>"
  Headers headers{};
  std::string body{};  // bytes
};

struct SchemeResponse {
  int status = 200;
  Headers headers{};
  std::string body{};  // bytes

  bool operator==(const SchemeResponse&) const = default;
};

using SchemeHandler = std::function<SchemeResponse(const App&, const SchemeRequest&)>;

// Takes a scheme's response to the page. It is called exactly once for each
// request, before the request's delivery returns: no scheme answers later or
// from a task.
using Responder = std::function<void(SchemeResponse)>;

}  // namespace quarl::framework
