// The application on the real window, for the end-to-end test of page
// updates only: started as the executable starts, except that its update
// state trusts the test's own signing key and its update clients the test
// source's certificate. The key text is the file named by
// QUARL_TEST_OTA_KEYS, the certificate (PEM) the file named by
// QUARL_TEST_TLS_ROOT; nothing else reads these two variables, and the
// executable itself never does.
#include <cstdlib>
#include <expected>
#include <string>
#include <vector>

#include "app/assembly.h"
#include "app/run.h"
#include "base/diag.h"
#include "files/files.h"
#include "ota/fetch.h"
#include "ota/trust.h"

namespace {

// The text of the file the variable names, or why there is none.
std::expected<std::string, std::string> named_file(const char* variable) {
  const char* path = std::getenv(variable);
  if (path == nullptr || *path == '\0')
    return std::unexpected(std::string(variable) + " is not set");
  auto text = quarl::files::system().read(path);
  if (!text) return std::unexpected(std::string(variable) + ": " + path + ": " + text.error().text);
  return *text;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quarl;
  auto keys = named_file("QUARL_TEST_OTA_KEYS");
  auto root = named_file("QUARL_TEST_TLS_ROOT");
  if (!keys || !root) {
    diag("the application could not start: " + (!keys ? keys.error() : root.error()));
    return 101;
  }
  ota::Trust trust{*keys, std::string(ota::fetch::MANIFEST_CONTEXT),
                   std::string(ota::fetch::PACKAGE_CONTEXT), *root};
  return app::start(app::window_desktop(std::vector<std::string>(argv, argv + argc)),
                    config::generate_context, std::move(trust));
}
