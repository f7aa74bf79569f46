#include "speech/recording_commands/read_progress.h"
#include "files/ops.h"

#include <algorithm>

namespace quarl::recording_commands {

namespace fs = std::filesystem;

std::optional<std::string> read_job_file(const fs::path& path, files::Files& files) {
  // Never through a link, nor anything but a regular file.
  auto bytes = files::read_own(files, path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::vector<Progress> read_progress(const fs::path& jobs_dir, files::Files& files) {
  std::vector<Progress> out;
  auto entries = files.list(jobs_dir);
  if (!entries) return out;
  for (const files::Entry& e : *entries) {
    if (fs::path(e.name).extension() != ".progress") continue;
    auto bytes = read_job_file(jobs_dir / e.name, files);
    if (!bytes) continue;
    auto progress = json::read_text<Progress>(*bytes);
    if (!progress) continue;
    out.push_back(std::move(*progress));
  }
  // std::string compares as unsigned bytes, the shorter first on a common
  // prefix.
  std::stable_sort(out.begin(), out.end(),
                   [](const Progress& a, const Progress& b) { return a.id < b.id; });
  return out;
}

}  // namespace quarl::recording_commands
