// The process entry.
#include <string>
#include <vector>

#include "app/run.h"
#include "base/memory.h"

int main(int argc, char** argv) {
  quarl::base::fix_allocator_thresholds();
  // The range stops at argc: argv[argc] is a null pointer, which cannot become a string.
  return quarl::app::run(std::vector<std::string>(argv, argv + argc));
}
