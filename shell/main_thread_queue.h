// Hands text from any thread to the GTK main loop, in order. A delivery carries everything queued since the
// one before: while the loop is busy (the pages taking the last batch) lines pile up, so a flood of agent
// lines costs one page evaluation per window per turn of the loop instead of one per line, and a lone line
// goes out at once. (Holding deliveries a fixed time apart only made the agent-line benchmark slower.)
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zunivo {

class MainThreadQueue : public std::enable_shared_from_this<MainThreadQueue> {
 public:
  using Deliver = std::function<void(std::vector<std::string>&& batch)>;

  static std::shared_ptr<MainThreadQueue> create(GMainContext* context, Deliver deliver);

  // Thread-safe. After close() the text is dropped.
  void push(std::string text);
  // Main thread only: later pushes and pending batches are dropped.
  void close();

 private:
  MainThreadQueue(GMainContext* context, Deliver deliver) : context_(context), deliver_(std::move(deliver)) {}
  static gboolean flush(gpointer self);

  GMainContext* context_;
  Deliver deliver_;
  std::mutex lock_;
  std::vector<std::string> pending_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace zunivo
