// Hands text from any thread to the GTK main loop, in order. Deliveries are at least `spacing` apart and
// carry everything queued since the last one, so a flood of agent lines costs one page evaluation per window
// every few milliseconds instead of one per line; a lone line still goes out at once.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zunivo {

class MainThreadQueue : public std::enable_shared_from_this<MainThreadQueue> {
 public:
  using Deliver = std::function<void(std::vector<std::string>&& batch)>;

  static std::shared_ptr<MainThreadQueue> create(
      GMainContext* context, Deliver deliver,
      std::chrono::milliseconds spacing = std::chrono::milliseconds(0));

  // Thread-safe. After close() the text is dropped.
  void push(std::string text);
  // Main thread only: later pushes and pending batches are dropped.
  void close();

 private:
  MainThreadQueue(GMainContext* context, Deliver deliver, std::chrono::milliseconds spacing)
      : context_(context), deliver_(std::move(deliver)), spacing_(spacing) {}
  static gboolean flush(gpointer self);

  GMainContext* context_;
  Deliver deliver_;
  std::chrono::milliseconds spacing_;
  std::mutex lock_;
  std::chrono::steady_clock::time_point last_delivery_{};
  std::vector<std::string> pending_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace zunivo
