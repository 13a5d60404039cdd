#include "platform/runtime.hpp"

#include <exception>

#include "platform/console.hpp"

namespace quenvart::platform {

WorkerPool::~WorkerPool() { shutdown(std::chrono::milliseconds::max()); }

void WorkerPool::spawn(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  // Every queued task needs a worker of its own: start one when the idle
  // workers are fewer than the tasks waiting.
  if (static_cast<std::size_t>(idle_) < queue_.size()) {
    // The new worker counts itself out under the lock, so it is counted
    // here before it can.
    threads_.emplace_back([this] { work(); });
    ++live_;
  } else {
    work_cv_.notify_one();
  }
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (queue_.empty() && !stopping_) {
      ++idle_;
      work_cv_.wait(lock);
      --idle_;
    }
    if (queue_.empty()) break;  // stopping, and nothing left to do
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
    // The task's captures go before the worker counts as ended.
    task = nullptr;
    lock.lock();
  }
  --live_;
  ended_cv_.notify_all();
}

bool WorkerPool::shutdown(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  work_cv_.notify_all();
  const auto ended = [this] { return live_ == 0; };
  if (bound == std::chrono::milliseconds::max()) {
    ended_cv_.wait(lock, ended);
  } else if (!ended_cv_.wait_for(lock, bound, ended)) {
    return false;
  }
  // Every worker has left its loop: the joins return at once.
  std::vector<std::thread> threads = std::move(threads_);
  threads_.clear();
  stopping_ = false;
  lock.unlock();
  for (auto& t : threads) t.join();
  return true;
}

int WorkerPool::workers() const {
  std::lock_guard lock(mutex_);
  return live_;
}

namespace {

WorkerPool& pool() {
  // Never destroyed: a worker still busy after the program's shutdown bound
  // keeps using it until the process ends.
  static WorkerPool* p = new WorkerPool();
  return *p;
}

}  // namespace

TaskRuntime& TaskRuntime::get() {
  static TaskRuntime runtime;
  return runtime;
}

void TaskRuntime::spawn(std::function<void()> task) { pool().spawn(std::move(task)); }

bool TaskRuntime::shutdown(std::chrono::milliseconds bound) { return pool().shutdown(bound); }

}  // namespace quenvart::platform
