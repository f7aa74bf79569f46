/*
 * Passes messages from many senders to one receiver through a queue that both ends share by
 * pointer. A count of live senders and a receiver_gone mark, both guarded by the channel's lock,
 * tell each end when the other has left. The receiver swaps the whole queue out under the lock and
 * moves the messages on after releasing it, so senders are held up just for the swap.
 */
#include "llm/channel.h"

namespace quarl::llm::engine {

// Copies are counted through this constructor too. A move leaves the count alone, since the
// moved-from end gives up its pointer and its close() then does nothing.
Sender::Sender(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {
  if (channel_) {
    std::lock_guard guard(channel_->lock);
    ++channel_->senders;
  }
}

Sender::Sender(const Sender& other) : Sender(other.channel_) {}

Sender& Sender::operator=(const Sender& other) {
  if (this != &other) {
    // The copy is counted before the old channel is let go, so assigning between two ends of one
    // channel takes the count from 2 to 3 and back to 2.
    Sender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Sender& Sender::operator=(Sender&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

void Sender::close() {
  if (!channel_) return;
  {
    std::lock_guard guard(channel_->lock);
    --channel_->senders;
  }
  // Without this wake-up a receiver waiting with no limit would sleep on after the last sender
  // left. When other senders remain, its condition is still false and it goes back to waiting.
  channel_->arrived.notify_all();
  channel_.reset();
}

std::optional<Message> Sender::send(Message message) const {
  if (!channel_) return message;
  {
    std::lock_guard guard(channel_->lock);
    if (channel_->receiver_gone) return message;
    channel_->waiting.push_back(std::move(message));
  }
  channel_->arrived.notify_one();
  return std::nullopt;
}

Receiver::~Receiver() {
  if (!channel_) return;
  std::deque<Message> dropped;
  {
    std::lock_guard guard(channel_->lock);
    channel_->receiver_gone = true;
    dropped.swap(channel_->waiting);
  }
  // Destroyed outside the lock: each queued job's reply closes here.
}

void Receiver::drain(std::deque<Message>& into) {
  std::deque<Message> taken;
  {
    std::lock_guard guard(channel_->lock);
    taken.swap(channel_->waiting);
  }
  for (auto& m : taken) into.push_back(std::move(m));
}

Receiver::Wait Receiver::wait(std::deque<Message>& into,
                              std::optional<std::chrono::milliseconds> limit) {
  std::deque<Message> taken;
  {
    std::unique_lock guard(channel_->lock);
    auto ready = [&] { return !channel_->waiting.empty() || channel_->senders == 0; };
    if (limit) {
      if (!channel_->arrived.wait_for(guard, *limit, ready)) return Wait::timed_out;
    } else {
      channel_->arrived.wait(guard, ready);
    }
    // Queued messages come before the closing: if the last sender leaves 2 behind, this wait
    // answers arrived with both and the next one answers closed.
    if (channel_->waiting.empty()) return Wait::closed;
    taken.swap(channel_->waiting);
  }
  for (auto& m : taken) into.push_back(std::move(m));
  return Wait::arrived;
}

std::pair<Sender, Receiver> channel() {
  auto c = std::make_shared<detail::Channel>();
  return {Sender{c}, Receiver{c}};
}

}  // namespace quarl::llm::engine
