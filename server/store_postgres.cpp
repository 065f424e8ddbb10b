// PostgreSQL through libpq: a pool of connections for the work, one for publishing and one listening, so
// every instance sharing the database hears every event once, in commit order.
#include <libpq-fe.h>
#include <poll.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "sql_store.h"

namespace zunivo::server {

namespace {

// Used both by pg_notify in publish() and by kListen; the two names must stay the same, or the
// listener hears nothing.
constexpr const char* kChannel = "zunivo_events";
constexpr const char* kListen = "LISTEN zunivo_events";
// Advisory lock ids of this program: session changes, and creating the tables.
constexpr const char* kSessionLock = "SELECT pg_advisory_xact_lock(726100)";
// A session-level lock, not a transaction one, so it stays held across the separate statements of
// schema() until kSchemaUnlock, the last entry. A second instance starting at the same moment
// waits here instead of racing the CREATE and ALTER statements.
constexpr const char* kSchemaLock = "SELECT pg_advisory_lock(726101)";
constexpr const char* kSchemaUnlock = "SELECT pg_advisory_unlock(726101)";

// `?` placeholders become `$1`, `$2`, …; our SQL has no `?` inside literals.
std::string numbered(const std::string& sql) {
  std::string out;
  int n = 0;
  // Each `?` gets the next number, so "a = ? AND b = ?" becomes "a = $1 AND b = $2".
  for (char c : sql) {
    if (c == '?') out += "$" + std::to_string(++n);
    else out += c;
  }
  return out;
}

class PgConnection final : public SqlConnection {
 public:
  // PQconnectdb hands back a connection object even when connecting fails. That is why the failure
  // path still calls PQfinish before throwing.
  explicit PgConnection(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) {
      const std::string message = PQerrorMessage(conn_);
      PQfinish(conn_);
      throw std::runtime_error("não deu para conectar ao PostgreSQL: " + message);
    }
    // Hides notices below warning level, such as the ones CREATE ... IF NOT EXISTS sends when the
    // object already exists.
    run("SET client_min_messages = warning", {});
  }
  ~PgConnection() override { PQfinish(conn_); }

  std::vector<SqlRow> run(const std::string& sql, const std::vector<SqlParam>& params) override {
    // `texts` is sized once up front, so the c_str() pointers taken from it stay valid until
    // PQexecParams. A null parameter leaves its slot as nullptr, which libpq sends as SQL NULL.
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (const auto* n = std::get_if<std::int64_t>(&params[i])) {
        texts[i] = std::to_string(*n);
        values[i] = texts[i].c_str();
      } else if (const auto* s = std::get_if<std::string>(&params[i])) {
        values[i] = s->c_str();
      }
    }
    // Null types let the server infer each parameter's type. The final 0 asks for results in text
    // form, which the row loop below copies as strings.
    PGresult* raw = PQexecParams(conn_, numbered(sql).c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                                 nullptr, nullptr, 0);
    // Frees the result on every path, including the throw below.
    std::unique_ptr<PGresult, void (*)(PGresult*)> result(raw, PQclear);
    const auto status = PQresultStatus(raw);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      const std::string message = PQerrorMessage(conn_);
      // A dropped connection comes back for the next caller.
      if (PQstatus(conn_) != CONNECTION_OK) PQreset(conn_);
      throw std::runtime_error("PostgreSQL: " + message);
    }
    std::vector<SqlRow> rows;
    const int columns = PQnfields(raw);
    for (int r = 0; r < PQntuples(raw); ++r) {
      SqlRow row;
      for (int col = 0; col < columns; ++col) {
        // SQL NULL becomes an empty optional, kept apart from an empty string.
        if (PQgetisnull(raw, r, col)) row.emplace_back();
        else row.emplace_back(std::string(PQgetvalue(raw, r, col), PQgetlength(raw, r, col)));
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  void begin(bool serialised) override {
    run("BEGIN", {});
    // The advisory lock is transaction-scoped, so COMMIT or ROLLBACK releases it without an
    // explicit unlock. Every instance on the database waits on the same id.
    if (serialised) run(kSessionLock, {});
  }
  void commit() override { run("COMMIT", {}); }
  void rollback() override { run("ROLLBACK", {}); }

  PGconn* raw() { return conn_; }

 private:
  PGconn* conn_;
};

class PgBackend final : public SqlBackend {
 public:
  // publisher_ is built from url_, which works only because url_ is declared first. The
  // constructor connects at once and throws if the database cannot be reached.
  explicit PgBackend(std::string url) : url_(std::move(url)), publisher_(url_) {}
  ~PgBackend() override {
    // hear() checks stop_ after each poll of at most 200 ms, or between reconnect attempts. The
    // join therefore waits about that long at most.
    stop_ = true;
    if (listener_.joinable()) listener_.join();
  }

  std::unique_ptr<SqlConnection> connect() override { return std::make_unique<PgConnection>(url_); }
  std::size_t pool_size() const override { return 8; }
  // Appended right after a SELECT that aliases the sessions table as `s`. It share-locks that row
  // until the transaction ends.
  const char* session_share_lock() const override { return " FOR SHARE OF s"; }
  std::vector<std::string> schema() const override {
    // Instances starting together take turns creating the tables.
    return {
        kSchemaLock,
        "CREATE TABLE IF NOT EXISTS sessions (seq BIGSERIAL PRIMARY KEY, id TEXT NOT NULL UNIQUE, "
        "started_at BIGINT NOT NULL, duration_ms BIGINT NOT NULL, left_label TEXT NOT NULL, "
        "right_label TEXT NOT NULL, looped INTEGER NOT NULL, closed INTEGER NOT NULL)",
        "CREATE INDEX IF NOT EXISTS sessions_open ON sessions (closed, seq)",
        "CREATE TABLE IF NOT EXISTS payments (id TEXT PRIMARY KEY, session_id TEXT NOT NULL REFERENCES "
        "sessions (id), created_at BIGINT NOT NULL, voter_name TEXT NOT NULL, urna TEXT NOT NULL, "
        "amount_cents BIGINT NOT NULL, votes BIGINT NOT NULL, status TEXT NOT NULL, gateway TEXT NOT NULL, "
        "gateway_ref TEXT, confirmed_at BIGINT)",
        "CREATE INDEX IF NOT EXISTS payments_session ON payments (session_id, created_at)",
        "CREATE INDEX IF NOT EXISTS payments_counted ON payments (session_id, status, urna, votes, amount_cents)",
        "CREATE INDEX IF NOT EXISTS payments_created ON payments (created_at)",
        "CREATE INDEX IF NOT EXISTS payments_ref ON payments (gateway_ref)",
        "CREATE INDEX IF NOT EXISTS payments_pending ON payments (status, gateway, created_at)",
        "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS charge_keys (key TEXT PRIMARY KEY, payment_id TEXT NOT NULL, "
        "created_at BIGINT NOT NULL, answer TEXT)",
        "CREATE INDEX IF NOT EXISTS charge_keys_created ON charge_keys (created_at)",
        "CREATE TABLE IF NOT EXISTS gateway_customers (gateway TEXT NOT NULL, cpf_key TEXT NOT NULL, "
        "customer_id TEXT NOT NULL, PRIMARY KEY (gateway, cpf_key))",
        "CREATE TABLE IF NOT EXISTS admin_tokens (digest TEXT PRIMARY KEY, expires_at BIGINT NOT NULL)",
        // Columns added since the first version: a database made by it is upgraded in place.
        "ALTER TABLE payments ADD COLUMN IF NOT EXISTS refunded_cents BIGINT NOT NULL DEFAULT 0",
        "ALTER TABLE payments ADD COLUMN IF NOT EXISTS refund_status TEXT",
        "ALTER TABLE payments ADD COLUMN IF NOT EXISTS refund_error TEXT",
        "ALTER TABLE payments ADD COLUMN IF NOT EXISTS refund_at BIGINT",
        "ALTER TABLE payments ADD COLUMN IF NOT EXISTS refund_taken_at BIGINT",
        "ALTER TABLE sessions ADD COLUMN IF NOT EXISTS closed_at BIGINT",
        "ALTER TABLE sessions ADD COLUMN IF NOT EXISTS opened_at BIGINT",
        "ALTER TABLE sessions ADD COLUMN IF NOT EXISTS ran_before_ms BIGINT NOT NULL DEFAULT 0",
        "ALTER TABLE sessions ADD COLUMN IF NOT EXISTS runs INTEGER NOT NULL DEFAULT 1",
        // Sessions from before opened_at was kept: their last start is the best known opening.
        "UPDATE sessions SET opened_at = started_at WHERE opened_at IS NULL",
        "CREATE INDEX IF NOT EXISTS payments_refund ON payments (refund_status, status)",
        kSchemaUnlock,
    };
  }

  void publish(const std::string& text) override {
    std::lock_guard lock(publish_mutex_);
    // The mutex keeps two threads off the one publisher connection at once. The connection runs
    // outside any explicit transaction, so each notice is delivered as soon as this statement
    // ends.
    publisher_.run("SELECT pg_notify(?, ?)", {std::string(kChannel), text});
  }

  void listen(std::function<void(const std::string&)> on_event) override {
    // Set before the thread starts, so hear() never calls an empty function.
    on_event_ = std::move(on_event);
    auto connection = std::make_unique<PgConnection>(url_);
    // LISTEN runs before listen() returns, so anything published after that point is heard.
    connection->run(kListen, {});
    listener_ = std::thread([this, c = std::move(connection)]() mutable { hear(std::move(c)); });
  }

 private:
  void hear(std::unique_ptr<PgConnection> c) {
    while (!stop_) {
      pollfd fd{PQsocket(c->raw()), POLLIN, 0};
      // An interrupted poll just loops again. Any other poll error ends listening for good.
      if (poll(&fd, 1, 200) < 0 && errno != EINTR) break;
      // PQconsumeInput returns 0 when the connection is broken.
      if (PQconsumeInput(c->raw()) == 0) {
        // The connection dropped: listen again on a new one, and have every stream re-read the round.
        std::cerr << "zunivo-server: escuta do PostgreSQL caiu; reconectando\n";
        for (;;) {
          if (stop_) return;
          try {
            c = std::make_unique<PgConnection>(url_);
            c->run(kListen, {});
            break;
          } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
          }
        }
        // Notices sent while the connection was down are lost. A round event makes every stream
        // fetch the state again instead of waiting for the next change.
        on_event_(R"({"type":"round"})");
        continue;
      }
      // A single read can bring several notices. They are drained in the order they arrived.
      while (PGnotify* notice = PQnotifies(c->raw())) {
        // Copied before PQfreemem, which frees `extra` together with the notice.
        const std::string text = notice->extra;
        PQfreemem(notice);
        on_event_(text);
      }
    }
  }

  std::string url_;
  std::mutex publish_mutex_;
  PgConnection publisher_;
  std::function<void(const std::string&)> on_event_;
  std::atomic<bool> stop_{false};
  std::thread listener_;
};

}  // namespace

std::unique_ptr<Store> open_postgres_store(const std::string& url) {
  return make_sql_store(std::make_unique<PgBackend>(url));
}

}  // namespace zunivo::server
