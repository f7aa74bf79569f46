#pragma once
// The model mirrors the latest verified update manifest named, tried before
// the two fixed ones. The update code remembers them; the model downloads
// only read them, through a reader the assembly registers as a state, so
// nothing here knows where or how they are kept.

#include <functional>
#include <string>
#include <vector>

namespace quarl::model_downloads {

struct ManifestMirrors {
  // The remembered mirrors, most preferred first; asked afresh at each
  // download, since an update check may change them while the application
  // runs. Empty: none is remembered.
  std::function<std::vector<std::string>()> read;
};

}  // namespace quarl::model_downloads
