/*
 * Supplies the system's seams and registers three of them as shared states.
 */
#include "app/seams.h"

#include <memory>

namespace quarl::app {

namespace {

// A state the registry holds without owning it.
template <class T>
std::shared_ptr<T> not_owned(T& seam) {
  // Aliasing an empty pointer leaves no control block: get() gives the seam, and dropping the last
  // copy deletes nothing.
  return std::shared_ptr<T>(std::shared_ptr<void>(), &seam);
}

}  // namespace

Seams system_seams() {
  return Seams{files::system(), clock::system(), files::folder_locks(), base::system_environment,
               llm::engine::system_settings};
}

void manage_seams(const framework::App& app, const Seams& seams) {
  app.manage(not_owned(seams.files));
  app.manage(not_owned(seams.clock));
  app.manage(not_owned(seams.locks));
}

}  // namespace quarl::app
