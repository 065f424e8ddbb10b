/*
 * Runs jobs on a fixed set of threads, plus timed functions on one more. Each worker waits until a
 * job is queued or the pool stops, takes the oldest job under the mutex and runs it unlocked.
 * submit refuses jobs once stopping or at the queue limit. Timers keep one io_context running on
 * its own thread until stop.
 */
#include "gateway_pool.h"

#include <iostream>

namespace zunivo::server {

BoundedPool::BoundedPool(std::size_t threads, std::size_t queue_limit) : queue_limit_(queue_limit) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

BoundedPool::~BoundedPool() { stop(); }

bool BoundedPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= queue_limit_) return false;
    queue_.push_back(std::move(job));
  }
  ready_.notify_one();
  return true;
}

void BoundedPool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  ready_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void BoundedPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Stopping wins over queued jobs, so a worker exits at once.
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      std::cerr << "zunivo-server: erro interno: " << e.what() << "\n";
    }
  }
}

Timers::Timers() : guard_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}

Timers::~Timers() { stop(); }

void Timers::at(std::chrono::steady_clock::time_point when, std::function<void()> fn) {
  auto timer = std::make_shared<asio::steady_timer>(io_, when);
  // The lambda holds the timer so it lives until the wait ends; any error code skips fn.
  timer->async_wait([timer, fn = std::move(fn)](boost::system::error_code ec) {
    if (ec) return;
    try {
      fn();
    } catch (const std::exception& e) {
      std::cerr << "zunivo-server: erro interno: " << e.what() << "\n";
    }
  });
}

void Timers::stop() {
  guard_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace zunivo::server
