// Gateway calls on threads of their own, never on the threads that serve requests and streams: a fixed pool
// with a bounded queue (a hanging gateway fills the queue and new charges are refused at once instead of
// piling up), plus one timer thread for the charges' deadlines and slow-work pools such as password checks.
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without it
#include <boost/asio.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zunivo::server {

namespace asio = boost::asio;

class BoundedPool {
 public:
  BoundedPool(std::size_t threads, std::size_t queue_limit);
  ~BoundedPool();
  BoundedPool(const BoundedPool&) = delete;
  BoundedPool& operator=(const BoundedPool&) = delete;
  // False when the queue is full (the job is dropped).
  bool submit(std::function<void()> job);
  // Finishes the running jobs and drops the queued ones.
  void stop();

 private:
  void work();
  std::size_t queue_limit_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Runs functions at a moment on a thread of its own.
class Timers {
 public:
  Timers();
  ~Timers();
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;
  void at(std::chrono::steady_clock::time_point when, std::function<void()> fn);
  void stop();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

}  // namespace zunivo::server
