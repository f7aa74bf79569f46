#pragma once
// Deep links received before the page took them, in the order they arrived
// (a link that arrives twice is listed twice).

#include <mutex>
#include <string>
#include <vector>

namespace quarl::links {

struct Waiting {
  std::mutex lock;
  std::vector<std::string> links;  // guarded by lock
};

}  // namespace quarl::links
