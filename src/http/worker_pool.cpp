/*
 * Runs submitted tasks on detached threads that share one mutex-guarded queue. Submit queues a
 * task and then either wakes an idle thread or starts a new one. Each thread takes tasks in
 * WorkerLoop until it times out while enough others are idle. The destructor sets stopping_, wakes
 * every thread and waits until threads_ reaches zero.
 */
#include "http/worker_pool.h"

#include <system_error>
#include <thread>

namespace tavro::http {

WorkerPool::WorkerPool(std::chrono::milliseconds idle_timeout, size_t keep_idle)
    : idle_timeout_(idle_timeout), keep_idle_(keep_idle) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  work_cv_.notify_all();
  done_cv_.wait(lock, [this] { return threads_ == 0; });
}

bool WorkerPool::Submit(std::function<void()> task) {
  std::unique_lock lock(mu_);
  queue_.push_back(std::move(task));
  // Each idle thread can take one queued task, so a new thread is needed only when queued tasks
  // outnumber idle threads.
  if (idle_ >= queue_.size()) {
    work_cv_.notify_one();
    return true;
  }
  ++threads_;
  try {
    std::thread(&WorkerPool::WorkerLoop, this).detach();
  } catch (const std::system_error&) {
    --threads_;
    if (threads_ > 0) return true;  // a running thread will get to it
    queue_.pop_back();
    return false;
  }
  return true;
}

size_t WorkerPool::threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

void WorkerPool::WorkerLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // drop what the task holds before counting as idle
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const bool woke =
        work_cv_.wait_for(lock, idle_timeout_, [this] { return !queue_.empty() || stopping_; });
    --idle_;
    // After the decrement, idle_ counts the other idle threads; with keep_idle_ 4, a timed-out
    // thread ends when 4 others are idle and keeps waiting when 3 are.
    if (!woke && idle_ >= keep_idle_) break;
  }
  --threads_;
  done_cv_.notify_all();
}

}  // namespace tavro::http
