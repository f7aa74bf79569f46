// The process entry. The application's assembly grows here as the command
// surface lands; for now the executable resolves its folders and says where
// its data lives.
#include <cstdio>

#include "diag.h"
#include "framework/path_resolver.h"
#include "paths.h"

int main() {
  quarl::framework::PathResolver resolver("com.orvenworks.quarl");
  auto data = quarl::paths::data_dir(resolver);
  if (!data) {
    quarl::diag(data.error());
    return 101;
  }
  quarl::diag("data folder: " + data->string());
  return 0;
}
