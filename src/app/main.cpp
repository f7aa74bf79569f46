// The process entry.
#include <string>
#include <vector>

#include "app/run.h"

int main(int argc, char** argv) {
  return quarl::app::run(std::vector<std::string>(argv, argv + argc));
}
