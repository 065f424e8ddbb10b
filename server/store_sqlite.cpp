// SQLite in WAL mode: one connection, serialised by the store's pool of one. Events go straight to the
// listener, since no other instance shares the file.
#include <sqlite3.h>

#include <mutex>
#include <stdexcept>

#include "sql_store.h"

namespace zunivo::server {

namespace {

class SqliteConnection final : public SqlConnection {
 public:
  explicit SqliteConnection(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : "sem memória";
      sqlite3_close(db_);
      throw std::runtime_error("não deu para abrir o banco SQLite " + path + ": " + message);
    }
    sqlite3_busy_timeout(db_, 5000);
    // WAL: a killed process loses nothing it committed. FULL: a commit returns once the WAL is synced, so what
    // was answered survives a power cut too; NORMAL only where the store says a commit may wait for the next.
    run("PRAGMA journal_mode = WAL", {});
    run("PRAGMA synchronous = FULL", {});
    run("PRAGMA foreign_keys = ON", {});
  }
  ~SqliteConnection() override { sqlite3_close(db_); }

  std::vector<SqlRow> run(const std::string& sql, const std::vector<SqlParam>& params) override {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) fail();
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      if (const auto* n = std::get_if<std::int64_t>(&params[i])) {
        sqlite3_bind_int64(raw, at, *n);
      } else if (const auto* s = std::get_if<std::string>(&params[i])) {
        sqlite3_bind_text(raw, at, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(raw, at);
      }
    }
    std::vector<SqlRow> rows;
    for (;;) {
      const int step = sqlite3_step(raw);
      if (step == SQLITE_DONE) break;
      if (step != SQLITE_ROW) fail();
      SqlRow row;
      for (int col = 0; col < sqlite3_column_count(raw); ++col) {
        if (sqlite3_column_type(raw, col) == SQLITE_NULL) {
          row.emplace_back();
        } else {
          const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(raw, col));
          row.emplace_back(std::string(bytes, sqlite3_column_bytes(raw, col)));
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // IMMEDIATE: the write lock is taken up front, so two writers never deadlock upgrading a read lock.
  void begin(bool) override { run("BEGIN IMMEDIATE", {}); }
  void commit() override { run("COMMIT", {}); }
  void rollback() override { run("ROLLBACK", {}); }
  void set_durable(bool durable) override {
    if (durable == durable_) return;
    run(durable ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL", {});
    durable_ = durable;
  }

 private:
  [[noreturn]] void fail() { throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db_)); }
  sqlite3* db_ = nullptr;
  bool durable_ = true;
};

class SqliteBackend final : public SqlBackend {
 public:
  SqliteBackend(std::string path, bool group_commit) : path_(std::move(path)), group_commit_(group_commit) {}
  std::unique_ptr<SqlConnection> connect() override { return std::make_unique<SqliteConnection>(path_); }
  std::size_t pool_size() const override { return 1; }
  // One connection: without grouping, every paid notice waits for the fsyncs of all those before it.
  bool groups_commits() const override { return group_commit_; }
  void upgrade(SqlConnection& c) override {
    // Columns added since the first version; ADD COLUMN has no IF NOT EXISTS here, so ask the table first.
    static constexpr const char* kAdded[][3] = {
        {"payments", "refunded_cents", "INTEGER NOT NULL DEFAULT 0"},
        {"payments", "refund_status", "TEXT"},
        {"payments", "refund_error", "TEXT"},
        {"payments", "refund_at", "INTEGER"},
        {"payments", "refund_taken_at", "INTEGER"},
        {"sessions", "closed_at", "INTEGER"},
        {"sessions", "opened_at", "INTEGER"},
        {"sessions", "ran_before_ms", "INTEGER NOT NULL DEFAULT 0"},
        {"sessions", "runs", "INTEGER NOT NULL DEFAULT 1"},
    };
    c.begin(true);
    try {
      for (const auto& [table, column, type] : kAdded) {
        if (c.run("SELECT 1 FROM pragma_table_info(?) WHERE name = ?", {std::string(table), std::string(column)})
                .empty()) {
          c.run(std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " " + type, {});
        }
      }
      c.run("CREATE INDEX IF NOT EXISTS payments_refund ON payments (refund_status, status)", {});
      // Sessions from before opened_at was kept: their last start is the best known opening.
      c.run("UPDATE sessions SET opened_at = started_at WHERE opened_at IS NULL", {});
      c.commit();
    } catch (...) {
      c.rollback();
      throw;
    }
  }
  std::vector<std::string> schema() const override {
    return {
        "CREATE TABLE IF NOT EXISTS sessions (seq INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, "
        "started_at INTEGER NOT NULL, duration_ms INTEGER NOT NULL, left_label TEXT NOT NULL, "
        "right_label TEXT NOT NULL, looped INTEGER NOT NULL, closed INTEGER NOT NULL) STRICT",
        "CREATE INDEX IF NOT EXISTS sessions_open ON sessions (closed, seq)",
        "CREATE TABLE IF NOT EXISTS payments (id TEXT PRIMARY KEY, session_id TEXT NOT NULL REFERENCES "
        "sessions (id), created_at INTEGER NOT NULL, voter_name TEXT NOT NULL, urna TEXT NOT NULL, "
        "amount_cents INTEGER NOT NULL, votes INTEGER NOT NULL, status TEXT NOT NULL, gateway TEXT NOT NULL, "
        "gateway_ref TEXT, confirmed_at INTEGER) STRICT",
        "CREATE INDEX IF NOT EXISTS payments_session ON payments (session_id, created_at)",
        "CREATE INDEX IF NOT EXISTS payments_counted ON payments (session_id, status, urna, votes, amount_cents)",
        "CREATE INDEX IF NOT EXISTS payments_created ON payments (created_at)",
        "CREATE INDEX IF NOT EXISTS payments_ref ON payments (gateway_ref)",
        "CREATE INDEX IF NOT EXISTS payments_pending ON payments (status, gateway, created_at)",
        "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL) STRICT",
        "CREATE TABLE IF NOT EXISTS charge_keys (key TEXT PRIMARY KEY, payment_id TEXT NOT NULL, "
        "created_at INTEGER NOT NULL, answer TEXT) STRICT",
        "CREATE INDEX IF NOT EXISTS charge_keys_created ON charge_keys (created_at)",
        "CREATE TABLE IF NOT EXISTS gateway_customers (gateway TEXT NOT NULL, cpf_key TEXT NOT NULL, "
        "customer_id TEXT NOT NULL, PRIMARY KEY (gateway, cpf_key)) STRICT",
        "CREATE TABLE IF NOT EXISTS admin_tokens (digest TEXT PRIMARY KEY, expires_at INTEGER NOT NULL) STRICT",
    };
  }
  void publish(const std::string& text) override {
    std::lock_guard lock(mutex_);
    if (on_event_) on_event_(text);
  }
  void listen(std::function<void(const std::string&)> on_event) override {
    std::lock_guard lock(mutex_);
    on_event_ = std::move(on_event);
  }

 private:
  std::string path_;
  bool group_commit_;
  std::mutex mutex_;  // keeps events in the order they were published
  std::function<void(const std::string&)> on_event_;
};

}  // namespace

std::unique_ptr<Store> open_sqlite_store(const std::string& path, bool group_commit) {
  return make_sql_store(std::make_unique<SqliteBackend>(path, group_commit));
}

}  // namespace zunivo::server
