// Batches of the group commit formed on purpose: the first caller's commit is held while others arrive, so
// the next batch is exactly the callers that waited.
#include "group_commit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "server_harness.h"

using namespace zunivo::server;
using namespace zunivo::testing;

namespace {

using Batch = GroupCommit<int, int>;

// The runner holds its first batch until `release`; later batches get `then`.
struct HeldFirstBatch {
  std::latch entered{1}, release{1};
  std::mutex mutex;
  std::vector<std::vector<int>> batches;
  std::function<void(const std::vector<Batch::Entry*>&)> then;

  Batch::Runner runner() {
    return [this](const std::vector<Batch::Entry*>& batch) {
      bool first;
      {
        std::lock_guard lock(mutex);
        first = batches.empty();
        batches.emplace_back();
        for (auto* e : batch) batches.back().push_back(e->request);
      }
      if (first) {
        entered.count_down();
        release.wait();
        for (auto* e : batch) e->result = e->request;
        return;
      }
      then(batch);
    };
  }
};

constexpr int kWaiting = 12;

// Starts the held first caller, then kWaiting callers (requests 1..kWaiting) once it is inside its commit, and
// lets the first commit end when all of them are queued. Each caller's result or error text, by request.
std::vector<std::string> run_two_batches(HeldFirstBatch& held, Batch& group) {
  std::vector<std::string> outcomes(kWaiting + 1);
  std::vector<std::thread> callers;
  const auto call = [&](int request) {
    try {
      outcomes[request] = std::to_string(group.submit(request));
    } catch (const std::exception& e) {
      outcomes[request] = std::string("erro: ") + e.what();
    }
  };
  callers.emplace_back(call, 0);
  held.entered.wait();
  for (int r = 1; r <= kWaiting; ++r) callers.emplace_back(call, r);
  EXPECT_TRUE(wait_until([&] { return group.waiting() == kWaiting; }));
  held.release.count_down();
  for (auto& t : callers) t.join();
  return outcomes;
}

TEST(GroupCommit, CallersThatWaitedShareOneCommitAndKeepTheirOwnResults) {
  HeldFirstBatch held;
  // Request 5 fails on its own (its savepoint rolled back); the others are committed.
  held.then = [](const std::vector<Batch::Entry*>& batch) {
    for (auto* e : batch) {
      if (e->request == 5) {
        e->error = std::make_exception_ptr(std::runtime_error("só este"));
      } else {
        e->result = e->request * 10;
      }
    }
  };
  Batch group(held.runner());
  const auto outcomes = run_two_batches(held, group);

  ASSERT_EQ(held.batches.size(), 2u);
  EXPECT_EQ(held.batches[0], std::vector<int>{0});
  EXPECT_EQ(held.batches[1].size(), std::size_t{kWaiting});
  EXPECT_EQ(outcomes[0], "0");
  for (int r = 1; r <= kWaiting; ++r) EXPECT_EQ(outcomes[r], r == 5 ? "erro: só este" : std::to_string(r * 10));
}

TEST(GroupCommit, AFailedCommitGivesNoCallerOfItsBatchASuccess) {
  HeldFirstBatch held;
  // Every result is filled in before the commit fails, as a database does its work before COMMIT.
  held.then = [](const std::vector<Batch::Entry*>& batch) {
    for (auto* e : batch) e->result = e->request * 10;
    throw std::runtime_error("disco cheio");
  };
  Batch group(held.runner());
  const auto outcomes = run_two_batches(held, group);

  ASSERT_EQ(held.batches.size(), 2u);
  EXPECT_EQ(outcomes[0], "0");  // committed before the failure
  for (int r = 1; r <= kWaiting; ++r) EXPECT_EQ(outcomes[r], "erro: disco cheio") << r;

  // The next caller gets a batch of its own, as if nothing had happened.
  held.then = [](const std::vector<Batch::Entry*>& batch) {
    for (auto* e : batch) e->result = e->request + 1;
  };
  EXPECT_EQ(group.submit(41), 42);
}

TEST(GroupCommit, ABatchIsCappedAndTheRestGoesInTheNext) {
  HeldFirstBatch held;
  held.then = [](const std::vector<Batch::Entry*>& batch) {
    for (auto* e : batch) e->result = e->request;
  };
  Batch group(held.runner(), 5);
  const auto outcomes = run_two_batches(held, group);

  // 12 waiting callers in batches of at most 5, none left behind.
  ASSERT_EQ(held.batches.size(), 4u);
  std::vector<int> served;
  for (std::size_t b = 1; b < held.batches.size(); ++b) {
    EXPECT_EQ(held.batches[b].size(), b < 3 ? 5u : 2u);
    served.insert(served.end(), held.batches[b].begin(), held.batches[b].end());
  }
  std::sort(served.begin(), served.end());
  std::vector<int> all(kWaiting);
  std::iota(all.begin(), all.end(), 1);
  EXPECT_EQ(served, all);
  for (int r = 0; r <= kWaiting; ++r) EXPECT_EQ(outcomes[r], std::to_string(r));
}

}  // namespace
