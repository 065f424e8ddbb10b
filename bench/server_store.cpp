// Confirmations per second through the store, each payment confirmed twice (the gateway repeating itself), so
// the figure includes the idempotent refusals: SQLite (a file on disk) and PostgreSQL (the bench cluster).
#include <sodium.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "server_harness.h"
#include "store.h"

using namespace zunivo::server;
using namespace zunivo::testing;
using Clock = std::chrono::steady_clock;

namespace {

void measure(const char* name, Store& store, int threads, double target) {
  const Session s = store.open_session({}, 0);
  constexpr int kPayments = 8000;
  std::vector<std::string> ids;
  for (int i = 0; i < kPayments; ++i) {
    Payment p{new_id(), s.id, i, "Bench", i % 2 ? "left" : "right", 500, 5, "pending", "sandbox", {}};
    store.add_payment(p);
    ids.push_back(p.id);
  }
  std::atomic<int> next{0}, counted{0};
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i; (i = next++) < 2 * kPayments;) {
        if (store.confirm_payment(ids[i % kPayments], 1)) ++counted;
      }
    });
  }
  for (auto& w : workers) w.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const auto after = store.current_session();
  std::printf("%s: %.0f confirmations/s (%d calls, %d counted, score %lld, %d threads; target >= %.0f/s)\n", name,
              2 * kPayments / seconds, 2 * kPayments, counted.load(),
              static_cast<long long>(after->score.left + after->score.right), threads, target);
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  {
    TempDir folder;
    auto store = open_sqlite_store((folder.path() / "zunivo.db").string());
    measure("SQLite", *store, 4, 2000);
  }
  if (TestDatabase::available()) {
    TestDatabase database;
    auto store = open_postgres_store(database.url());
    measure("PostgreSQL", *store, 8, 1000);
  } else {
    std::printf("PostgreSQL: skipped (no cluster; make bench starts one)\n");
  }
  return 0;
}
