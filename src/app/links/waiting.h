#pragma once
// Deep links received before the page took them, in the order they arrived
// (a link that arrives twice is listed twice).

#include <mutex>
#include <string>
#include <vector>

#include "base/mutex.h"

namespace quarl::links {

struct Waiting {
  base::Mutex lock;
  std::vector<std::string> links GUARDED_BY(lock);
};

}  // namespace quarl::links
