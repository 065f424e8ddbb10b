/*
 * Drains refunds on a background thread. run sleeps until wake, stop or idle_ms passes, then calls
 * work_once. work_once takes leased batches from the store, asks the gateway to refund each
 * payment, records the result, and publishes a payment event when the store reports a change. The
 * mutex guards only the woken_ and stop_ flags.
 */
#include "refund_worker.h"

#include <chrono>
#include <iostream>

#include "views.h"

namespace zunivo::server {

namespace {

// A refund taken by a worker that died mid-call is taken again after this long.
constexpr std::int64_t kRefundLeaseMs = 2 * 60000;
constexpr std::size_t kBatch = 50;

}  // namespace

RefundWorker::RefundWorker(Store& store, PixGateway& gateway, std::function<std::int64_t()> clock, std::int64_t idle_ms)
    : store_(store), gateway_(gateway), clock_(std::move(clock)), idle_ms_(idle_ms), thread_([this] { run(); }) {}

RefundWorker::~RefundWorker() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void RefundWorker::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  changed_.notify_all();
}

void RefundWorker::run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // woken_ starts true, so the first pass runs at once without waiting for idle_ms.
      changed_.wait_for(lock, std::chrono::milliseconds(idle_ms_), [&] { return woken_ || stop_; });
      if (stop_) return;
      woken_ = false;
    }
    try {
      work_once();
    } catch (const std::exception& e) {
      std::cerr << "zunivo-server: erro nas devoluções: " << e.what() << "\n";
    }
  }
}

void RefundWorker::work_once() {
  for (;;) {
    const auto due = store_.take_refunds(clock_(), kRefundLeaseMs, kBatch);
    // Keeps taking batches until the store has nothing due, so a backlog larger than kBatch is
    // cleared in one wake.
    if (due.empty()) return;
    for (const auto& payment : due) {
      {
        std::lock_guard lock(mutex_);
        // Stop is checked between gateway calls, so the destructor waits for at most the one call
        // in flight.
        if (stop_) return;
      }
      const std::string ref = payment.gateway_ref.empty() ? payment.id : payment.gateway_ref;
      const auto result = gateway_.refund(ref, payment.amount_cents);
      if (!result.done) {
        std::cerr << "zunivo-server: devolução do pagamento " << payment.id << " falhou: " << result.error << "\n";
      }
      // Only a change the store confirms is published, so a refund finished twice sends one event.
      if (store_.finish_refund(payment.id, result.done, result.error, clock_())) {
        store_.publish(payment_event(payment.id, payment.status));
      }
    }
  }
}

}  // namespace zunivo::server
