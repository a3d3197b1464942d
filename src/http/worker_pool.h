// Threads for handlers that may block. A task never waits for a free thread: when no thread is
// idle a new one starts, and threads that stay idle for a while end. Idle connections therefore
// cost no thread, and a handler that waits (for a lock, the disk or a slow reader) holds up
// nobody else.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tavro::http {

class WorkerPool {
 public:
  explicit WorkerPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(10),
                      size_t keep_idle = 4);
  ~WorkerPool();  // waits for every running task to end

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on a pool thread; starts one when none is idle. Returns false only when the
  // system refuses a new thread.
  bool Submit(std::function<void()> task);

  size_t threads() const;

 private:
  void WorkerLoop();

  const std::chrono::milliseconds idle_timeout_;
  const size_t keep_idle_;
  mutable std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> queue_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tavro::http
