#include "framework/shell.h"

namespace quarl::framework {

std::string Shell::scheme_origin(std::string_view scheme) const {
  return std::string(scheme) + "://localhost/";
}

}  // namespace quarl::framework
