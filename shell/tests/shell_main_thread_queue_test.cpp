// Lines pushed from reader threads reach the main loop in order, batched, none lost.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "main_thread_queue.h"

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
      },
      std::chrono::milliseconds(5));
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
  while (g_main_context_iteration(context, FALSE)) {
  }
  EXPECT_EQ(got.size(), static_cast<size_t>(kLines));
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

// Deliveries are at least the spacing apart and a lone line waits for none: a line pushed long after the
// last delivery goes out on the next turn of the loop.
TEST(MainThreadQueue, DeliveriesAreAtLeastTheSpacingApart) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> times;
  size_t lines = 0;
  const auto spacing = std::chrono::milliseconds(10);
  auto queue = zunivo::MainThreadQueue::create(
      context,
      [&](std::vector<std::string>&& batch) {
        times.push_back(Clock::now());
        lines += batch.size();
      },
      spacing);
  constexpr size_t kLines = 20000;
  std::thread reader([queue] {
    for (size_t i = 0; i < kLines; ++i) {
      queue->push("linha");
      if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a reader's pace
    }
  });
  while (lines < kLines) g_main_context_iteration(context, TRUE);
  reader.join();
  ASSERT_GE(times.size(), 2u);
  for (size_t i = 1; i < times.size(); ++i) ASSERT_GE(times[i] - times[i - 1], spacing) << "delivery " << i;

  // Long after the last delivery, a push is delivered without waiting for any timer.
  std::this_thread::sleep_for(spacing);
  queue->push("sozinha");
  g_main_context_iteration(context, FALSE);
  EXPECT_EQ(lines, kLines + 1);
  queue->close();
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}
