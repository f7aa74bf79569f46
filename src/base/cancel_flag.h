#pragma once
// The one cancel flag of every long job (speech decodes, language-model
// runs, exports, backups): a yes/no raised and lowered from any thread and
// polled by the job. Copies share one flag, so the job keeps a copy and
// whoever may stop it keeps another.

#include <atomic>
#include <memory>

namespace quarl {

class CancelFlag {
 public:
  // A new flag, lowered.
  CancelFlag() : raised_(std::make_shared<std::atomic<bool>>(false)) {}

  void raise() const { raised_->store(true, std::memory_order_release); }
  void lower() const { raised_->store(false, std::memory_order_release); }
  bool raised() const { return raised_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<std::atomic<bool>> raised_;
};

}  // namespace quarl
