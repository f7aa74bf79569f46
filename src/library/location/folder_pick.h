#pragma once
// The library folder the user picked and has not moved the library to yet:
// filled by choosing a folder (replacing an earlier choice), taken by the
// move. Registered empty by the setup step.

#include <mutex>
#include <optional>

#include "library/location/root.h"

namespace quarl::library {

struct FolderPick {
  std::mutex lock;
  std::optional<Root> choice;  // guarded by lock
};

}  // namespace quarl::library
