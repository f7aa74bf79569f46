#pragma once
// The engine thread's job channel: any number of sending ends, one
// receiving end, no bound. The messages are the jobs and the two orders
// the thread takes besides them.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "llm/job.h"

namespace quarl::llm::engine {

struct Unload {};
struct Stop {};
using Message = std::variant<Job, Unload, Stop>;

namespace detail {
struct Channel {
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<Message> waiting;
  std::size_t senders = 0;
  bool receiver_gone = false;
};
}  // namespace detail

// A sending end of the job channel. Sends never block: the channel has no
// bound. Copies are further sending ends; when the last one goes, the
// receiver learns the channel closed.
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::Channel> channel);
  Sender(const Sender& other);
  Sender& operator=(const Sender& other);
  Sender(Sender&& other) noexcept : channel_(std::move(other.channel_)) {}
  Sender& operator=(Sender&& other) noexcept;
  ~Sender() { close(); }

  // The message back when the receiving end is gone (the thread ended).
  std::optional<Message> send(Message message) const;

 private:
  void close();
  std::shared_ptr<detail::Channel> channel_;
};

// The one receiving end, kept by the engine thread. When it goes, the
// messages still in the channel are dropped (their replies close) and every
// later send is refused.
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) = delete;
  ~Receiver();

  // Moves every waiting message to the end of `into`; no waiting.
  void drain(std::deque<Message>& into);
  enum class Wait { arrived, timed_out, closed };
  // Waits until a message waits (none: for as long as it takes), then
  // drains like drain(). Closed only once the channel is empty too.
  Wait wait(std::deque<Message>& into, std::optional<std::chrono::milliseconds> limit);

 private:
  std::shared_ptr<detail::Channel> channel_;
};

std::pair<Sender, Receiver> channel();

}  // namespace quarl::llm::engine
