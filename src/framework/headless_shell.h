#pragma once
// A shell with no window: its event loop is a queue of jobs run in order on
// the thread that runs it, and events for the page go to a callback there.
// The test harness runs the application in one.

#include <condition_variable>
#include <deque>
#include <mutex>

#include "framework/shell.h"

namespace quarl::framework {

class HeadlessShell final : public Shell {
 public:
  using EventSink = std::function<void(const Event&)>;

  explicit HeadlessShell(EventSink on_event = {}, std::string page_origin = "quarl://localhost/");

  int run(Job ready) override;
  void quit(int code) override;
  bool post(Job job) override;
  void deliver(const Event& event) override;
  std::string page_origin() const override { return page_origin_; }

 private:
  EventSink on_event_;
  std::string page_origin_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool quitting_ = false;
  bool ended_ = false;
  int code_ = 0;
};

}  // namespace quarl::framework
