/*
 * Holds the process-wide lock for the folder's records, created on first use.
 */
#include "ota/state.h"

namespace quarl::ota {

base::Mutex& files_lock() {
  static base::Mutex lock;
  return lock;
}

}  // namespace quarl::ota
