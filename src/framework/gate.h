#pragma once
// A gate: an asynchronous lock with one permit and no data, held across long
// waits (a whole download, an install). Holders come through in the order
// they asked. Whether a second caller waits or is refused is the caller's
// choice: lock() waits, try_lock() refuses at once.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace quarl::framework {

class Gate {
 public:
  // The permit; the gate is free again when it goes.
  class Held {
   public:
    Held(Held&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    ~Held();

   private:
    friend class Gate;
    explicit Held(Gate* gate) : gate_(gate) {}
    Gate* gate_;
  };

  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Waits until every earlier holder has let go.
  Held lock();
  // The permit, or none when someone holds it or waits for it.
  std::optional<Held> try_lock();

 private:
  void release();
  std::mutex mutex_;
  std::condition_variable turn_;
  // A ticket lock: the holder's ticket is `serving_`; the gate is free when
  // no ticket beyond it has been handed out.
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace quarl::framework
