// The asynchronous task runtime: a pool of worker threads that grows when every
// worker is busy, so a long task (an engine run, a download) never holds back
// the others.
#pragma once

#include <functional>

namespace quenvart::platform {

class TaskRuntime {
 public:
  // The process-wide runtime, created on first use.
  static TaskRuntime& get();
  // Runs the task on a worker thread. Exceptions escaping a task are caught
  // and printed; they never end the process.
  void spawn(std::function<void()> task);
};

}  // namespace quenvart::platform
