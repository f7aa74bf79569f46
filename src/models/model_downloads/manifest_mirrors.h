#pragma once
// The model mirrors the latest verified update manifest named, tried before
// the two fixed ones. The update code remembers them; the model downloads
// only read them, through a reader the assembly registers as a state, so
// nothing here knows where or how they are kept.

#include <functional>
#include <string>
#include <vector>

namespace quarl::framework {
class App;
}

namespace quarl::model_downloads {

struct ManifestMirrors {
  // The remembered mirrors, most preferred first; asked afresh at each
  // download, since an update check may change them while the application
  // runs.
  std::function<std::vector<std::string>(const framework::App&)> read;
};

// What the registered reader answers; none when no reader is registered.
std::vector<std::string> manifest_mirrors(const framework::App& app);

}  // namespace quarl::model_downloads
