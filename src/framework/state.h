#pragma once
// The managed-state registry: shared objects keyed by their type. A state is
// registered once and lives as long as the application; it is never
// replaced or removed, so what a lookup finds stays valid. Any thread may
// look a state up; the registry's lock is held only for the lookup, and each
// state guards its own contents.

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>

namespace quarl::framework {

class StateRegistry {
 public:
  // Registers `state` under T. Answers false, keeping the first, when a T is
  // registered already (or `state` is empty).
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    if (!state) return false;
    std::unique_lock lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
  }

  // The T registered, or nullptr when none was; the command surface turns
  // that into its "state not managed" answer.
  template <class T>
  T* get() const {
    std::shared_lock lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace quarl::framework
