// Callers that arrive while a commit is under way wait and go together in the next one: one commit (one fsync)
// for the whole batch, and each caller gets its own result only once that commit has returned.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zunivo::server {

template <class Request, class Result>
class GroupCommit {
 public:
  struct Entry {
    Request request;
    std::optional<Result> result;
    std::exception_ptr error;
    bool done = false;
  };
  // Does the batch in arrival order and commits it, giving each entry a result or an error of its own.
  // Throwing fails every entry of the batch: nothing of it may have been committed.
  using Runner = std::function<void(const std::vector<Entry*>&)>;

  explicit GroupCommit(Runner run, std::size_t max_batch = 512) : run_(std::move(run)), max_batch_(max_batch) {}

  Result submit(Request request) {
    Entry entry{std::move(request), std::nullopt, nullptr, false};
    std::unique_lock lock(mutex_);
    queue_.push_back(&entry);
    while (!entry.done) {
      if (running_) {
        changed_.wait(lock);
        continue;
      }
      // Nobody is committing: this caller commits what has gathered, its own entry or the oldest ones.
      running_ = true;
      const auto end = queue_.begin() + static_cast<std::ptrdiff_t>(std::min(queue_.size(), max_batch_));
      std::vector<Entry*> batch(queue_.begin(), end);
      queue_.erase(queue_.begin(), end);
      lock.unlock();
      try {
        run_(batch);
      } catch (...) {
        const auto error = std::current_exception();
        for (auto* e : batch) {
          e->result.reset();
          e->error = error;
        }
      }
      lock.lock();
      for (auto* e : batch) e->done = true;
      running_ = false;
      changed_.notify_all();
    }
    if (entry.error) std::rethrow_exception(entry.error);
    if (!entry.result) throw std::logic_error("lote sem resultado para um pedido");
    return std::move(*entry.result);
  }

  // Callers queued and not yet taken into a batch.
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  Runner run_;
  std::size_t max_batch_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry*> queue_;
  bool running_ = false;
};

}  // namespace zunivo::server
