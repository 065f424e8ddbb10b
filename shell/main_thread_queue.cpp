#include "main_thread_queue.h"

namespace zunivo {

std::shared_ptr<MainThreadQueue> MainThreadQueue::create(GMainContext* context, Deliver deliver) {
  return std::shared_ptr<MainThreadQueue>(new MainThreadQueue(context, std::move(deliver)));
}

void MainThreadQueue::push(std::string text) {
  {
    std::lock_guard guard(lock_);
    if (closed_) return;
    pending_.push_back(std::move(text));
    if (scheduled_) return;
    scheduled_ = true;
  }
  // Outside the lock: on the main thread itself the callback runs at once and takes the lock.
  // The pending callback keeps the queue alive even if its owner is gone by then.
  auto* keep = new std::shared_ptr<MainThreadQueue>(shared_from_this());
  g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, &MainThreadQueue::flush, keep, [](gpointer data) {
    delete static_cast<std::shared_ptr<MainThreadQueue>*>(data);
  });
}

gboolean MainThreadQueue::flush(gpointer data) {
  MainThreadQueue& self = **static_cast<std::shared_ptr<MainThreadQueue>*>(data);
  std::vector<std::string> batch;
  {
    std::lock_guard guard(self.lock_);
    self.scheduled_ = false;
    if (self.closed_) return G_SOURCE_REMOVE;
    batch.swap(self.pending_);
  }
  if (!batch.empty()) self.deliver_(std::move(batch));
  return G_SOURCE_REMOVE;
}

void MainThreadQueue::close() {
  std::lock_guard guard(lock_);
  closed_ = true;
  pending_.clear();
}

}  // namespace zunivo
