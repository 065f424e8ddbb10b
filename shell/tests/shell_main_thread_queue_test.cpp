// Lines pushed from reader threads reach the main loop in order, batched, none lost.
#include <gtest/gtest.h>

#include <thread>

#include "main_thread_queue.h"

// Pushes 50000 numbered lines from a second thread into a queue bound to a private GLib context,
// iterating that context here until all arrive. It then checks their order, and that the callback
// ran fewer than 5000 times, so lines came batched. After close, a later push must deliver
// nothing.
TEST(MainThreadQueue, DeliversEveryLineInOrderInFewBatches) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  std::vector<std::string> got;
  int batches = 0;
  auto queue = zunivo::MainThreadQueue::create(
      context,
      [&](std::vector<std::string>&& batch) {
        ++batches;
        for (auto& line : batch) got.push_back(std::move(line));
      });
  constexpr int kLines = 50000;
  std::thread reader([queue] {
    for (int i = 0; i < kLines; ++i) queue->push(std::to_string(i));
  });
  while (got.size() < kLines) g_main_context_iteration(context, TRUE);
  reader.join();
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(got[i], std::to_string(i));
  EXPECT_LT(batches, kLines / 10);

  // Once closed, nothing more is delivered.
  queue->close();
  queue->push("tarde");
  // A non-blocking iteration returns false once nothing is pending, so this drains any stray
  // delivery.
  while (g_main_context_iteration(context, FALSE)) {
  }
  EXPECT_EQ(got.size(), static_cast<size_t>(kLines));
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}
