// Confirmations per second through the store, each payment confirmed twice (the gateway repeating itself), so
// the figure includes the idempotent refusals. SQLite is a file on the real disk with every confirmation synced
// before it returns: concurrent callers as webhooks arrive (group commit), the same without grouping, and one
// caller alone (the latency of a single confirmation). PostgreSQL runs on the bench cluster (fsync on).
#include <sodium.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "server_harness.h"
#include "store.h"

using namespace zunivo::server;
using namespace zunivo::testing;
using Clock = std::chrono::steady_clock;

namespace {

// The folder on the real disk (the build folder's), not a temporary file system that never syncs.
std::filesystem::path disk_folder(const char* name) {
  auto folder = std::filesystem::path(ZUNIVO_TEST_BINARY_DIR) / "bench-data" / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

void measure(const char* name, Store& store, int threads, int payments, const char* target) {
  const Session s = store.open_session({}, 0);
  std::vector<std::string> ids;
  for (int i = 0; i < payments; ++i) {
    Payment p{new_id(), s.id, i, "Bench", i % 2 ? "left" : "right", 500, 5, "pending", "sandbox", {}};
    store.add_payment(p);
    ids.push_back(p.id);
  }
  std::atomic<int> next{0}, counted{0};
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i; (i = next++) < 2 * payments;) {
        if (store.confirm_payment(ids[i % payments], 1)) ++counted;
      }
    });
  }
  for (auto& w : workers) w.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const auto after = store.current_session();
  std::printf("%-34s %6.0f confirmations/s, %.2f ms per payment (%d calls, %d counted, score %lld, %d threads; %s)\n",
              name, 2 * payments / seconds, 1000 * seconds / payments, 2 * payments, counted.load(),
              static_cast<long long>(after->score.left + after->score.right), threads, target);
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  struct Run {
    const char* name;
    bool group_commit;
    int threads, payments;
    const char* target;
  };
  const Run runs[] = {
      {"SQLite, synced, 16 callers", true, 16, 8000, "target >= 2000/s"},
      {"SQLite, synced, 64 callers", true, 64, 8000, "target >= 2000/s"},
      {"SQLite, synced, no grouping", false, 64, 400, "what grouping buys"},
      {"SQLite, synced, one caller alone", true, 1, 400, "latency of one"},
  };
  for (const auto& run : runs) {
    const auto folder = disk_folder("store");
    {
      auto store = open_sqlite_store((folder / "zunivo.db").string(), run.group_commit);
      measure(run.name, *store, run.threads, run.payments, run.target);
    }
    std::filesystem::remove_all(folder);
  }
  if (TestDatabase::available()) {
    TestDatabase database;
    auto store = open_postgres_store(database.url());
    measure("PostgreSQL, 8 callers", *store, 8, 8000, "target >= 1000/s");
  } else {
    std::printf("PostgreSQL: skipped (no cluster; make bench starts one)\n");
  }
  return 0;
}
