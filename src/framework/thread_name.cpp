#include "framework/thread_name.h"

#include <pthread.h>

namespace quarl::framework {

namespace {
thread_local std::string full_name;
}

void name_this_thread(const std::string& name) {
  full_name = name;
  // The kernel refuses names longer than 15 bytes, so cut rather than fail.
  std::string os_name = name.substr(0, 15);
  pthread_setname_np(pthread_self(), os_name.c_str());
}

const std::string& this_thread_name() { return full_name; }

}  // namespace quarl::framework
