// Gives late payments their money back on a thread of its own, so no request waits on the gateway. It takes
// its work from the store (a restart resumes what was left), one gateway call at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "gateway.h"
#include "store.h"

namespace zunivo::server {

class RefundWorker {
 public:
  // `idle_ms`: how long it sleeps when nothing wakes it (another instance may have left work behind).
  RefundWorker(Store& store, PixGateway& gateway, std::function<std::int64_t()> clock, std::int64_t idle_ms = 5000);
  ~RefundWorker();
  RefundWorker(const RefundWorker&) = delete;
  RefundWorker& operator=(const RefundWorker&) = delete;

  // Work may be waiting: look now.
  void wake();

 private:
  void run();
  void work_once();

  Store& store_;
  PixGateway& gateway_;
  std::function<std::int64_t()> clock_;
  std::int64_t idle_ms_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = true;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace zunivo::server
