#include "platform/runtime.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/console.hpp"

namespace quenvart::platform {

namespace {

class Pool {
 public:
  void spawn(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    // Every queued task needs a worker of its own: start one when the idle
    // workers are fewer than the tasks waiting.
    if (static_cast<std::size_t>(idle_) < queue_.size()) {
      std::thread([this] { work(); }).detach();
    } else {
      cv_.notify_one();
    }
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (queue_.empty()) {
        ++idle_;
        cv_.wait(lock);
        --idle_;
      }
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        task();
      } catch (const std::exception& e) {
        console::eprint("task failed: {}\n", e.what());
      } catch (...) {
        console::err("task failed\n");
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  int idle_ = 0;
};

Pool& pool() {
  static Pool* p = new Pool();  // lives until the process ends
  return *p;
}

}  // namespace

TaskRuntime& TaskRuntime::get() {
  static TaskRuntime runtime;
  return runtime;
}

void TaskRuntime::spawn(std::function<void()> task) { pool().spawn(std::move(task)); }

}  // namespace quenvart::platform
