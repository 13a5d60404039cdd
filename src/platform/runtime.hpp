// The asynchronous task runtime: a pool of worker threads that grows when every
// worker is busy, so a long task (an engine run, a download) never holds back
// the others. At the program's end the pool is shut down: its workers finish
// what they run and what is queued, then they are joined.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quenvart::platform {

class WorkerPool {
 public:
  WorkerPool() = default;
  // Shuts the pool down without a bound.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs the task on a worker thread. Exceptions escaping a task are caught
  // and printed; they never end the process.
  void spawn(std::function<void()> task);

  // Lets the workers finish the running and the queued tasks (a task may
  // still queue others meanwhile), then joins them. True when every worker
  // ended within `bound`; false when some are still busy then: those are
  // left running and the pool must not be destroyed. After a shutdown that
  // ended every worker, the pool takes tasks again.
  bool shutdown(std::chrono::milliseconds bound);

  // Workers started and not yet ended.
  int workers() const;

 private:
  void work();

  mutable std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable ended_cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  int idle_ = 0;
  int live_ = 0;
  bool stopping_ = false;
};

class TaskRuntime {
 public:
  // The process-wide runtime, created on first use.
  static TaskRuntime& get();
  // Runs the task on a worker thread of the process-wide pool.
  void spawn(std::function<void()> task);
  // Shuts the process-wide pool down (WorkerPool::shutdown).
  bool shutdown(std::chrono::milliseconds bound);
};

}  // namespace quenvart::platform
