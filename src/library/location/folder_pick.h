#pragma once
// The library folder the user picked and has not moved the library to yet:
// filled by choosing a folder (replacing an earlier choice), taken by the
// move. Registered empty by the setup step.

#include <mutex>
#include <optional>

#include "base/mutex.h"
#include "library/location/root.h"

namespace quarl::library {

struct FolderPick {
  base::Mutex lock;
  std::optional<Root> choice GUARDED_BY(lock);
};

}  // namespace quarl::library
