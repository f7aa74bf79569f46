#include "ota/state.h"

namespace quarl::ota {

std::mutex& files_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace quarl::ota
