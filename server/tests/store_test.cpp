// Both stores against real databases: an SQLite file on disk and a database on the test cluster. Each case
// runs on both.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <libpq-fe.h>
#include <sqlite3.h>

#include "server_harness.h"
#include "store.h"

using namespace zunivo::server;
using namespace zunivo::testing;

namespace {

// Each test runs once per backend name. The PostgreSQL run is skipped when no cluster URL is set
// and otherwise gets a fresh database.
class Stores : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    if (GetParam() == "postgresql") {
      if (!TestDatabase::available()) GTEST_SKIP() << "ZUNIVO_TEST_DATABASE_URL not set (make test sets it)";
      database_ = std::make_unique<TestDatabase>();
    }
  }

  // Each call opens a new Store over the same file or database, so two calls give two instances
  // sharing one set of data.
  std::unique_ptr<Store> open() {
    if (database_) return open_postgres_store(database_->url());
    return open_sqlite_store((folder_.path() / "zunivo.db").string());
  }

  // Fields follow Payment's order. Cents are reais × 100 and votes equal reais, e.g. 7 reais gives
  // 700 cents and 7 votes. EverythingSurvivesReopening relies on the default 1000: a cutoff of
  // 1000 finds the payment and 999 does not.
  Payment pending(const Session& s, const std::string& urna, std::int64_t reais, std::int64_t at = 1000) {
    return {new_id(), s.id, at, "Votante", urna, reais * 100, reais, "pending", "sandbox", {}};
  }

  TempDir folder_;
  std::unique_ptr<TestDatabase> database_;
};

TEST_P(Stores, ConcurrentConfirmationsCountEachPaymentOnce) {
  auto store = open();
  const Session s = store->open_session({}, 0);
  std::vector<std::string> ids;
  std::int64_t left = 0, right = 0;
  for (int i = 0; i < 120; ++i) {
    // Of the 120 payments, 40 go right and 80 go left, with 5 to 11 votes each.
    const std::string urna = i % 3 == 0 ? "right" : "left";
    const auto p = pending(s, urna, 5 + i % 7);
    store->add_payment(p);
    ids.push_back(p.id);
    (urna == "left" ? left : right) += p.votes;
  }
  // Four threads confirm every payment, each in its own order: the gateway repeating itself.
  std::atomic<int> counted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < ids.size(); ++i) {
        // Only thread 0's first pass is a permutation. Steps 2, 3 and 4 share a factor with 120,
        // so thread 1, for example, visits 1, 3, 5, … twice each and never an even index. The
        // second pass makes every thread try every id.
        const auto& id = ids[(i * (t + 1) + t) % ids.size()];
        if (store->confirm_payment(id, 2000)) ++counted;
      }
      for (const auto& id : ids) {
        if (store->confirm_payment(id, 2000)) ++counted;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Of the hundreds of calls, exactly 120 may return true: one per payment, from whichever call
  // changed it.
  EXPECT_EQ(counted, 120);
  const auto after = store->current_session();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->score.left, left);
  EXPECT_EQ(after->score.right, right);
  // With votes equal to reais, money in cents is the vote total × 100.
  EXPECT_EQ(after->amount_cents, (left + right) * 100);
  EXPECT_EQ(store->payment_status(ids[0]), "confirmed");
  // An unknown id gives an empty optional, not a status.
  EXPECT_FALSE(store->payment_status("nao-existe"));
}

// Notices arriving together, as webhooks do: late ones (their session closed) and repeats mixed in. Each
// payment is settled by exactly one of its notices, with the outcome its session calls for.
TEST_P(Stores, PaidNoticesArrivingTogetherEachGetTheirOwnOutcome) {
  auto store = open();
  const Session closed = store->open_session({}, 0);
  std::vector<Payment> late;
  for (int i = 0; i < 60; ++i) late.push_back(pending(closed, "nulo", 5));
  for (const auto& p : late) store->add_payment(p);
  // Opening this session at 500 replaces the first, so later notices for it are late.
  const Session running = store->open_session({}, 500);
  std::vector<Payment> counted;
  std::int64_t left = 0, right = 0;
  for (int i = 0; i < 180; ++i) {
    counted.push_back(pending(running, i % 2 ? "left" : "right", 5 + i % 4));
    (i % 2 ? left : right) += counted.back().votes;
  }
  for (const auto& p : counted) store->add_payment(p);

  // Every payment's notice comes three times, and 32 callers take them in an interleaved order.
  std::vector<std::string> notices;
  for (int copy = 0; copy < 3; ++copy) {
    // Per copy, indices 0, 4, …, 236 take late[0..59] and the rest take counted in order, e.g.
    // i=1→counted[0], i=5→counted[3]. Three copies make 720 notices.
    for (std::size_t i = 0; i < 240; ++i) notices.push_back(i % 4 == 0 ? late[i / 4].id : counted[i - i / 4 - 1].id);
  }
  std::mutex mutex;
  std::map<std::string, std::vector<PaidOutcome>> outcomes;
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 32; ++t) {
    callers.emplace_back([&] {
      // The shared atomic hands each index to exactly one caller.
      for (std::size_t i; (i = next++) < notices.size();) {
        auto outcome = store->settle_paid(notices[i], 1000);
        std::lock_guard lock(mutex);
        outcomes[notices[i]].push_back(std::move(outcome));
      }
    });
  }
  for (auto& t : callers) t.join();

  // Every id must have received its three outcomes. Exactly one may be something other than
  // kNothing, and that one must match the expected kind and carry the payment's id, urna and
  // votes.
  const auto check = [&](const Payment& p, PaidOutcome::Kind expected) {
    const auto& got = outcomes[p.id];
    ASSERT_EQ(got.size(), 3u) << p.id;
    int settled = 0;
    for (const auto& o : got) {
      if (o.kind == PaidOutcome::kNothing) continue;
      ++settled;
      EXPECT_EQ(o.kind, expected) << p.id;
      EXPECT_EQ(o.payment_id, p.id);
      EXPECT_EQ(o.urna, p.urna);
      EXPECT_EQ(o.votes, p.votes);
    }
    EXPECT_EQ(settled, 1) << p.id;
  };
  for (const auto& p : counted) check(p, PaidOutcome::kCounted);
  for (const auto& p : late) check(p, PaidOutcome::kLate);
  const auto after = store->current_session();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->id, running.id);
  EXPECT_EQ(after->score.left, left);
  EXPECT_EQ(after->score.right, right);
  // Every late payment voted nulo, so counting any of them in the running session would make this
  // nonzero.
  EXPECT_EQ(after->score.nulo, 0);
  // A late payment is left with a refund pending rather than counted.
  EXPECT_EQ(store->payment(late[7].id)->refund_status, "pending");
  EXPECT_EQ(store->session_money(10).size(), 1u);
}

TEST_P(Stores, SimulatedVotesCountInScoreButNeverInMoney) {
  auto store = open();
  const Session other = store->open_session({}, 0);
  // Zero reais gives zero cents; only the votes are set, to 50, in another session, to check that
  // money_of keeps sessions apart.
  Payment elsewhere = pending(other, "left", 0);
  elsewhere.votes = 50;
  elsewhere.status = "simulated";
  store->add_simulated(elsewhere);
  const Session s = store->open_session({}, 0);
  // Carries an amount, so money summed from the wrong statuses would show it.
  for (const std::int64_t votes : {4, 3}) {
    Payment simulated = pending(s, "nulo", votes);
    simulated.status = "simulated";
    store->add_simulated(simulated);
  }
  const auto paid = pending(s, "nulo", 6);
  store->add_payment(paid);
  ASSERT_TRUE(store->confirm_payment(paid.id, 10));
  const auto after = store->current_session();
  // 4 + 3 simulated votes plus the 6 confirmed ones make 13, but only the confirmed 600 cents
  // count as money.
  EXPECT_EQ(after->score.nulo, 13);
  EXPECT_EQ(after->amount_cents, 600);
  EXPECT_EQ(store->payments(s.id, 10).size(), 3u);

  const auto mine = store->money_of(s.id);
  EXPECT_EQ(mine.simulated_count, 2);
  EXPECT_EQ(mine.simulated_votes, 7);
  EXPECT_EQ(mine.late_cents + mine.refunded_cents, 0);
  EXPECT_EQ(store->money_of(other.id).simulated_votes, 50);
  // An unknown session id gives all-zero money, not an error.
  EXPECT_EQ(store->money_of("nenhuma").simulated_count, 0);
  std::map<std::string, SessionMoney> history;
  for (const auto& [id, money] : store->session_money(10)) history[id] = money;
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[s.id].simulated_votes, 7);
  EXPECT_EQ(history[other.id].simulated_count, 1);
}

// A continue starts a new run of the same session: the history keeps when it opened and adds each run's real
// length, to its clock's end, to the continue that replaced it, or to its close.
TEST_P(Stores, ASessionKeepsItsOpeningAndAddsUpItsRuns) {
  auto store = open();
  const Session opened = store->open_session({"22", "13", 60000, false}, 1000);
  EXPECT_EQ(opened.opened_at, 1000);
  // Opened at 1000 with a 60 s clock, it has run 30000 ms at 31000.
  EXPECT_EQ(ran_ms(*store->current_session(), 31000), 30000);

  // Its clock ran out at 61000; the continue comes 39 s later.
  const auto second = store->continue_session({"22", "13", 120000, false}, 100000);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->opened_at, 1000);
  EXPECT_EQ(second->started_at, 100000);
  EXPECT_EQ(second->runs, 2);
  // The first run is capped at its clock's end, 61000, so it counts 60000 ms; the new run has 0 ms
  // at 100000, and 30000 ms at 130000.
  EXPECT_EQ(ran_ms(*second, 100000), 60000);
  EXPECT_EQ(ran_ms(*second, 130000), 90000);

  ASSERT_TRUE(store->set_duration(90000));
  // Continued mid-run at 150000: that run lasted 50 s.
  const auto third = store->continue_session({"22", "13", 300000, false}, 150000);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->opened_at, 1000);
  EXPECT_EQ(third->runs, 3);
  // 60000 from the first run plus 50000 from the second (100000 to 150000).
  EXPECT_EQ(ran_ms(*third, 150000), 110000);

  ASSERT_TRUE(store->close_session(170000));
  const Session closed = store->sessions(1).front();
  EXPECT_EQ(closed.closed_at, 170000);
  // The third run adds 20000 ms (150000 to 170000) for 130000 in all.
  EXPECT_EQ(ran_ms(closed, 170000), 130000);
  EXPECT_EQ(ran_ms(closed, 900000), 130000);  // nothing more once closed

  // A session replaced by a new one stops at that moment; the new one opens on its own.
  const Session next = store->open_session({"22", "13", 60000, false}, 200000);
  EXPECT_EQ(next.opened_at, 200000);
  EXPECT_EQ(next.runs, 1);
  store->open_session({}, 215000);
  const auto history = store->sessions(3);
  ASSERT_EQ(history.size(), 3u);
  // sessions returns newest first: [1] ran from 200000 until it was replaced at 215000, and [2] is
  // the first session.
  EXPECT_EQ(ran_ms(history[1], 900000), 15000);
  EXPECT_EQ(history[1].opened_at, 200000);
  EXPECT_EQ(ran_ms(history[2], 900000), 130000);
}

TEST_P(Stores, SessionsOpenChangeContinueAndClose) {
  auto store = open();
  EXPECT_FALSE(store->current_session());
  // With no session, set_loop and close_session give empty results instead of creating one.
  EXPECT_FALSE(store->set_loop(true));
  EXPECT_FALSE(store->close_session());
  const Session first = store->open_session({"22", "13", 60000, false}, 1000);
  const auto p = pending(first, "left", 5);
  store->add_payment(p);
  store->confirm_payment(p.id, 1500);

  EXPECT_EQ(store->set_duration(120000)->duration_ms, 120000);
  const auto continued = store->continue_session({"A", "B", 180000, true}, 5000);
  ASSERT_TRUE(continued);
  // A continue keeps the session's id and score but takes the new labels, loop and clock start.
  EXPECT_EQ(continued->id, first.id);
  EXPECT_EQ(continued->started_at, 5000);
  EXPECT_EQ(continued->left_label, "A");
  EXPECT_TRUE(continued->loop);
  EXPECT_EQ(continued->score.left, 5);

  const Session second = store->open_session({}, 9000);  // a restart: new id, nothing counted
  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(store->current_session()->score.left, 0);
  const auto history = store->sessions(10);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].id, second.id);
  EXPECT_TRUE(history[1].closed);
  EXPECT_EQ(history[1].score.left, 5);

  EXPECT_EQ(store->close_session()->id, second.id);
  EXPECT_FALSE(store->current_session());
  // Once the session is closed there is nothing to continue.
  EXPECT_FALSE(store->continue_session({}, 10000));
}

TEST_P(Stores, ALoopedSessionRestartsOnceAcrossInstances) {
  auto a = open();
  auto b = open();
  const Session s = a->open_session({"22", "13", 60000, true}, 0);
  // One millisecond before the exposure ends, nothing restarts.
  EXPECT_FALSE(a->restart_looped(60000 + kLoopExposureMs - 1));  // still showing the winner
  std::atomic<int> restarts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      // Threads alternate between two instances over the same storage, so only one caller across
      // instances may win the restart.
      if ((t % 2 ? a : b)->restart_looped(60000 + kLoopExposureMs)) ++restarts;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(restarts, 1);
  const auto next = b->current_session();
  ASSERT_TRUE(next);
  EXPECT_NE(next->id, s.id);
  // The new session starts at the moment asked for, not at the time of the call, and stays looped.
  EXPECT_EQ(next->started_at, 60000 + kLoopExposureMs);
  EXPECT_TRUE(next->loop);
  EXPECT_EQ(a->sessions(10).size(), 2u);
}

TEST_P(Stores, EverythingSurvivesReopening) {
  std::string session_id, payment_id;
  {
    auto store = open();
    const Session s = store->open_session({}, 0);
    session_id = s.id;
    const auto p = pending(s, "right", 9);
    store->add_payment(p);
    store->set_gateway_ref(p.id, "pay_ext_1");
    payment_id = p.id;
    EXPECT_TRUE(store->put_setting_if_absent("chave", "um"));
    // The first value stays; a second put for the same key reports false.
    EXPECT_FALSE(store->put_setting_if_absent("chave", "dois"));
    store->add_token("digest-1", 5000, 0);
  }
  auto store = open();
  EXPECT_EQ(store->current_session()->id, session_id);
  EXPECT_EQ(store->payment_by_gateway_ref("pay_ext_1"), payment_id);
  EXPECT_EQ(store->setting("chave"), "um");
  EXPECT_TRUE(store->token_valid("digest-1", 4999));
  // A token expiring at 5000 is still valid at 4999 and no longer valid at 5000.
  EXPECT_FALSE(store->token_valid("digest-1", 5000));
  EXPECT_FALSE(store->token_valid("outro", 0));
  EXPECT_EQ(store->pending_before("sandbox", 1000), (std::vector<std::string>{payment_id}));
  EXPECT_TRUE(store->pending_before("sandbox", 999).empty());
  store->remove_pending(payment_id);
  // remove_pending deletes the row, so the status query finds nothing.
  EXPECT_FALSE(store->payment_status(payment_id));
}

TEST_P(Stores, EventsReachEveryInstanceOnceInOrder) {
  auto a = open();
  // With b absent, every event is published and heard through a alone.
  auto b = GetParam() == "postgresql" ? open() : nullptr;  // SQLite has one instance per file
  std::mutex mutex;
  std::vector<std::string> heard_a, heard_b;
  a->listen([&](const std::string& text) {
    std::lock_guard lock(mutex);
    heard_a.push_back(text);
  });
  if (b) {
    b->listen([&](const std::string& text) {
      std::lock_guard lock(mutex);
      heard_b.push_back(text);
    });
  }
  std::vector<std::string> sent;
  for (int i = 0; i < 20; ++i) {
    sent.push_back("{\"n\":" + std::to_string(i) + "}");
    ((i % 2 && b) ? *b : *a).publish(sent.back());
  }
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex);
    return heard_a.size() >= sent.size() && (!b || heard_b.size() >= sent.size());
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(heard_a, sent);
  if (b) {
    EXPECT_EQ(heard_b, sent);
  }
}

// A database made by the first version: its tables without the refund columns, one session, one paid vote.
TEST_P(Stores, ADatabaseOfThePreviousVersionIsUpgradedInPlace) {
  // BIGSERIAL and SQLite's INTEGER PRIMARY KEY both give an auto-numbered seq.
  const std::string seq = database_ ? "seq BIGSERIAL PRIMARY KEY" : "seq INTEGER PRIMARY KEY";
  const std::vector<std::string> old_schema = {
      "CREATE TABLE sessions (" + seq +
          ", id TEXT NOT NULL UNIQUE, started_at BIGINT NOT NULL, "
          "duration_ms BIGINT NOT NULL, left_label TEXT NOT NULL, right_label TEXT NOT NULL, looped INTEGER NOT NULL, "
          "closed INTEGER NOT NULL)",
      "CREATE TABLE payments (id TEXT PRIMARY KEY, session_id TEXT NOT NULL REFERENCES sessions (id), "
      "created_at BIGINT NOT NULL, voter_name TEXT NOT NULL, urna TEXT NOT NULL, amount_cents BIGINT NOT NULL, "
      "votes BIGINT NOT NULL, status TEXT NOT NULL, gateway TEXT NOT NULL, gateway_ref TEXT, confirmed_at BIGINT)",
      "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
      "CREATE TABLE admin_tokens (digest TEXT PRIMARY KEY, expires_at BIGINT NOT NULL)",
      "INSERT INTO sessions (id, started_at, duration_ms, left_label, right_label, looped, closed) "
      "VALUES ('old', 500, 420000, '22', '13', 0, 0)",
      "INSERT INTO payments VALUES ('paid', 'old', 10, 'Ana', 'left', 900, 9, 'confirmed', 'sandbox', NULL, 20)",
      "INSERT INTO payments VALUES ('open', 'old', 10, 'Bia', 'right', 500, 5, 'pending', 'sandbox', NULL, NULL)",
  };
  if (database_) {
    // The old schema is written through the database driver directly, before any store opens.
    std::unique_ptr<PGconn, void (*)(PGconn*)> c(PQconnectdb(database_->url().c_str()), PQfinish);
    ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK);
    for (const auto& sql : old_schema) {
      std::unique_ptr<PGresult, void (*)(PGresult*)> r(PQexec(c.get(), sql.c_str()), PQclear);
      ASSERT_EQ(PQresultStatus(r.get()), PGRES_COMMAND_OK) << sql << PQerrorMessage(c.get());
    }
  } else {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((folder_.path() / "zunivo.db").c_str(), &raw), SQLITE_OK);
    // The SQLite handle closes at the end of this block, before the first store opens the file.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    for (const auto& sql : old_schema)
      ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  // The second pass checks that opening an already upgraded database changes nothing.
  for (int opening = 0; opening < 2; ++opening) {  // the second opening finds nothing left to add
    auto store = open();
    const auto session = store->current_session();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->score.left, 9);
    EXPECT_EQ(session->amount_cents, 900);
    EXPECT_EQ(session->opened_at, 500);  // its start is the best known opening
    EXPECT_EQ(session->runs, 1);
    // Running since its start at 500, it counts 300 ms at 800.
    EXPECT_EQ(ran_ms(*session, 800), 300);
    const auto paid = store->payment("paid");
    ASSERT_TRUE(paid);
    EXPECT_EQ(paid->refunded_cents, 0);
    EXPECT_EQ(paid->confirmed_at, 20);
  }
  auto store = open();
  const auto continued = store->continue_session({}, 700);  // moves its clock, never its opening
  ASSERT_TRUE(continued);
  EXPECT_EQ(continued->opened_at, 500);
  EXPECT_EQ(continued->runs, 2);
  ASSERT_TRUE(store->close_session(1000));
  // The pending payment's session has closed, so its paid notice is late.
  EXPECT_EQ(store->settle_paid("open", 2000).kind, PaidOutcome::kLate);
  // Refunding 400 of the 900 cents of an already counted payment leaves the score as it was.
  EXPECT_EQ(store->record_refund("paid", 400, 3000).score_changed, false);
  const auto money = store->session_money(10);
  ASSERT_EQ(money.size(), 1u);
  EXPECT_EQ(money[0].second.late_count, 1);
  EXPECT_EQ(money[0].second.refunded_cents, 400);
  EXPECT_EQ(store->sessions(1)[0].amount_cents, 500);
  // Run one ran from 500 to 700 and run two from 700 to the close at 1000.
  EXPECT_EQ(ran_ms(store->sessions(1)[0], 5000), 500);  // 200 ms, then 300 ms after the continue
  const Session next = store->open_session({}, 9000);
  EXPECT_EQ(next.opened_at, 9000);
  // The upgraded session keeps its opening, 500, after a newer session replaces it.
  EXPECT_EQ(store->sessions(2)[1].opened_at, 500);
}

// A VFS in front of the default one that knows whether all that was written to the WAL has been synced, and
// can make those syncs fail as a broken disk would. Registered as the default while it lives.
class SyncProbe {
 public:
  // The default VFS's struct is copied and only its name, file size and xOpen are changed. Each
  // sqlite3_file gets room for File followed by the real VFS's file. Registering with makeDflt=1
  // makes stores opened afterwards use it.
  SyncProbe() : real_(sqlite3_vfs_find(nullptr)), vfs_(*real_) {
    vfs_.zName = "sync-probe";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~SyncProbe() {
    // The real VFS is registered as the default again, so later connections go straight to it.
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  SyncProbe(const SyncProbe&) = delete;
  SyncProbe& operator=(const SyncProbe&) = delete;

  std::int64_t wal_writes() const { return written_; }
  // Writes to the WAL that no successful sync has covered yet.
  std::int64_t unsynced() const { return written_ - synced_; }
  void fail_syncs(bool fail) { fail_ = fail; }

 private:
  // base must stay the first member so SQLite's sqlite3_file* can be cast to File*. The real file
  // lives in the bytes right after it, this + 1, which szOsFile reserved.
  struct File {
    sqlite3_file base;
    SyncProbe* probe;
    bool wal;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static File& file(sqlite3_file* f) { return *reinterpret_cast<File*>(f); }
  static sqlite3_file* real(sqlite3_file* f) { return file(f).real(); }

  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out) {
    auto& probe = *static_cast<SyncProbe*>(vfs->pAppData);
    File& ours = file(f);
    ours.probe = &probe;
    // SQLITE_OPEN_WAL marks the WAL file, the only file whose writes and syncs are counted.
    ours.wal = (flags & SQLITE_OPEN_WAL) != 0;
    const int rc = probe.real_->xOpen(probe.real_, name, ours.real(), flags, out);
    // Our methods are set only when the real open set its own, so xClose is called on our side
    // exactly when the real file needs closing.
    ours.base.pMethods = ours.real()->pMethods ? &kMethods : nullptr;
    return rc;
  }
  static int write(sqlite3_file* f, const void* data, int n, sqlite3_int64 at) {
    const int rc = real(f)->pMethods->xWrite(real(f), data, n, at);
    // Only successful WAL writes count.
    if (file(f).wal && rc == SQLITE_OK) ++file(f).probe->written_;
    return rc;
  }
  static int sync(sqlite3_file* f, int flags) {
    auto& probe = *file(f).probe;
    if (!file(f).wal) return real(f)->pMethods->xSync(real(f), flags);
    // A failing sync reports an fsync error and does not touch the real file, so nothing counts as
    // synced.
    if (probe.fail_) return SQLITE_IOERR_FSYNC;
    // written_ is read before the real sync, so writes landing during the sync are not counted as
    // covered. max keeps synced_ from moving backwards when syncs overlap.
    const std::int64_t covered = probe.written_;
    const int rc = real(f)->pMethods->xSync(real(f), flags);
    if (rc == SQLITE_OK) probe.synced_ = std::max<std::int64_t>(probe.synced_, covered);
    return rc;
  }

  // Version 3 tells SQLite the shared-memory and memory-map methods exist. Every method forwards
  // to the real file, and close also clears our pMethods.
  static constexpr sqlite3_io_methods kMethods = {
      3,
      [](sqlite3_file* f) {
        const int rc = real(f)->pMethods->xClose(real(f));
        f->pMethods = nullptr;
        return rc;
      },
      [](sqlite3_file* f, void* p, int n, sqlite3_int64 at) { return real(f)->pMethods->xRead(real(f), p, n, at); },
      &write,
      [](sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); },
      &sync,
      [](sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); },
      [](sqlite3_file* f, int lock) { return real(f)->pMethods->xLock(real(f), lock); },
      [](sqlite3_file* f, int lock) { return real(f)->pMethods->xUnlock(real(f), lock); },
      [](sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); },
      [](sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); },
      [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
      [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
      [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
        return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
      },
      [](sqlite3_file* f, int offset, int n, int flags) {
        return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
      },
      [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
      [](sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); },
      [](sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
        return real(f)->pMethods->xFetch(real(f), at, n, out);
      },
      [](sqlite3_file* f, sqlite3_int64 at, void* p) { return real(f)->pMethods->xUnfetch(real(f), at, p); },
  };

  sqlite3_vfs* real_;
  sqlite3_vfs vfs_;
  // Atomics because store threads write and sync while the test reads the counters.
  std::atomic<std::int64_t> written_{0}, synced_{0};
  std::atomic<bool> fail_{false};
};

class SqliteOnDisk : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
  // Every call opens the same file, so a reopened store sees what the earlier one committed.
  std::unique_ptr<Store> open() { return open_sqlite_store((folder_.path() / "zunivo.db").string()); }
  TempDir folder_;
  SyncProbe probe_;  // after the folder: gone before it, and after every store a test opened
};

Payment pending_in(const Session& s, const std::string& urna, std::int64_t reais) {
  return {new_id(), s.id, 1000, "Votante", urna, reais * 100, reais, "pending", "sandbox", {}};
}

TEST_F(SqliteOnDisk, EveryChangeAnsweredToAGatewayOrAnAdminIsSyncedBeforeItReturns) {
  auto store = open();
  const Session first = store->open_session({"22", "13", 60000, false}, 0);
  std::vector<Payment> p;
  for (int i = 0; i < 5; ++i) p.push_back(pending_in(first, "left", 5 + i));
  // The probe sees a commit left for later: charges being made may wait for the next durable commit.
  for (const auto& payment : p) store->add_payment(payment);
  // Adding a charge commits without syncing the WAL.
  ASSERT_GT(probe_.unsynced(), 0);

  // The order matters: p[0] is counted and then refunded, p[1] is cancelled, the session is closed
  // so that p[2]'s notice is late, and p[2]'s refund fails and is retried.
  const std::vector<std::pair<const char*, std::function<bool()>>> changes = {
      {"paid notice counted", [&] { return store->settle_paid(p[0].id, 1000).kind == PaidOutcome::kCounted; }},
      {"refund notice", [&] { return store->record_refund(p[0].id, 200, 2000).changed; }},
      {"charge deleted", [&] { return store->cancel_pending(p[1].id); }},
      {"session closed", [&] { return store->close_session(3000).has_value(); }},
      {"paid notice late", [&] { return store->settle_paid(p[2].id, 4000).kind == PaidOutcome::kLate; }},
      {"refund failed", [&] { return store->finish_refund(p[2].id, false, "recusado", 6000); }},
      {"refund retried", [&] { return store->retry_refund(p[2].id, 7000); }},
      {"session opened", [&] { return !store->open_session({}, 8000).id.empty(); }},
  };
  for (const auto& [what, change] : changes) {
    const auto before = probe_.wal_writes();
    EXPECT_TRUE(change()) << what;
    EXPECT_GT(probe_.wal_writes(), before) << what << " wrote nothing";
    // Nothing written to the WAL may be left unsynced when a change returns.
    EXPECT_EQ(probe_.unsynced(), 0) << what << " returned before its commit was on disk";
  }
}

TEST_F(SqliteOnDisk, ABatchWhoseCommitFailsAnswersNoCallerWithSuccessAndLosesNothingAcknowledged) {
  std::vector<std::string> acknowledged, refused;
  {
    auto store = open();
    const Session s = store->open_session({}, 0);
    std::vector<std::string> ids;
    for (int i = 0; i < 40; ++i) {
      const auto p = pending_in(s, i % 2 ? "left" : "right", 5);
      store->add_payment(p);
      ids.push_back(p.id);
    }
    // Settled while syncs still work, so these eight are acknowledged and must survive.
    for (int i = 0; i < 8; ++i) {
      ASSERT_EQ(store->settle_paid(ids[i], 1000).kind, PaidOutcome::kCounted);
      acknowledged.push_back(ids[i]);
    }
    // Every commit fails now, whatever batches the callers fall into.
    probe_.fail_syncs(true);
    std::atomic<int> succeeded{0};
    std::vector<std::thread> callers;
    for (int i = 8; i < 40; ++i) {
      callers.emplace_back([&, i] {
        try {
          store->settle_paid(ids[i], 1000);
          // Reached only when settle_paid returns; a refused commit is expected to throw
          // runtime_error.
          ++succeeded;
        } catch (const std::runtime_error&) {
        }
      });
      // Filled on the creating thread, so it needs no lock.
      refused.push_back(ids[i]);
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(succeeded, 0);
    // Syncs work again before the store at the end of this block is destroyed.
    probe_.fail_syncs(false);
  }
  // Reopened: what was acknowledged is there, what was refused is still pending, and the gateway's next try
  // counts it once.
  auto store = open();
  for (const auto& id : acknowledged) EXPECT_EQ(store->payment_status(id), "confirmed");
  for (const auto& id : refused) EXPECT_EQ(store->payment_status(id), "pending");
  // After the reopening, each refused payment is counted by its first notice and left unchanged by
  // the second.
  for (const auto& id : refused) EXPECT_EQ(store->settle_paid(id, 2000).kind, PaidOutcome::kCounted);
  for (const auto& id : refused) EXPECT_EQ(store->settle_paid(id, 2000).kind, PaidOutcome::kNothing);
  const auto after = store->current_session();
  // 40 payments of 5 votes: 200 in all, with nothing lost or counted twice.
  EXPECT_EQ(after->score.left + after->score.right, 40 * 5);
}

// The backend name becomes the test-name suffix.
INSTANTIATE_TEST_SUITE_P(Both, Stores, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
