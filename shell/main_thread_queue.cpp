#include "main_thread_queue.h"

namespace zunivo {

std::shared_ptr<MainThreadQueue> MainThreadQueue::create(GMainContext* context, Deliver deliver,
                                                         std::chrono::milliseconds spacing) {
  return std::shared_ptr<MainThreadQueue>(new MainThreadQueue(context, std::move(deliver), spacing));
}

void MainThreadQueue::push(std::string text) {
  std::chrono::milliseconds wait{0};
  {
    std::lock_guard guard(lock_);
    if (closed_) return;
    pending_.push_back(std::move(text));
    if (scheduled_) return;
    scheduled_ = true;
    // Whatever comes within `spacing` of the last delivery waits for the next one; ms rounded up, since a
    // GLib timeout never fires early.
    const auto since = std::chrono::steady_clock::now() - last_delivery_;
    if (since < spacing_) wait = std::chrono::ceil<std::chrono::milliseconds>(spacing_ - since);
  }
  // The pending callback keeps the queue alive even if its owner is gone by then.
  auto* keep = new std::shared_ptr<MainThreadQueue>(shared_from_this());
  const auto release = [](gpointer data) { delete static_cast<std::shared_ptr<MainThreadQueue>*>(data); };
  if (wait.count() > 0) {
    GSource* source = g_timeout_source_new(static_cast<guint>(wait.count()));
    g_source_set_callback(source, &MainThreadQueue::flush, keep, release);
    g_source_attach(source, context_);
    g_source_unref(source);
    return;
  }
  // Outside the lock: on the main thread itself the callback runs at once and takes the lock.
  g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, &MainThreadQueue::flush, keep, release);
}

gboolean MainThreadQueue::flush(gpointer data) {
  MainThreadQueue& self = **static_cast<std::shared_ptr<MainThreadQueue>*>(data);
  std::vector<std::string> batch;
  {
    std::lock_guard guard(self.lock_);
    self.scheduled_ = false;
    if (self.closed_) return G_SOURCE_REMOVE;
    batch.swap(self.pending_);
    self.last_delivery_ = std::chrono::steady_clock::now();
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
