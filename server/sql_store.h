// The store's logic written once over a minimal SQL connection; SQLite and PostgreSQL only supply the
// connection, the schema and how events travel between instances. SQL is written with `?` placeholders.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "store.h"

namespace zunivo::server {

using SqlParam = std::variant<std::nullptr_t, std::int64_t, std::string>;
using SqlRow = std::vector<std::optional<std::string>>;

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  // Throws std::runtime_error with the database's message.
  virtual std::vector<SqlRow> run(const std::string& sql, const std::vector<SqlParam>& params = {}) = 0;
  // `serialised`: no other serialised transaction runs at the same time, on any instance.
  virtual void begin(bool serialised) = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
  // Whether the commits that follow are on disk when they return; a commit that is not goes to disk with the
  // next one that is. Engines that always commit durably ignore it.
  virtual void set_durable(bool) {}
};

class SqlBackend {
 public:
  virtual ~SqlBackend() = default;
  virtual std::unique_ptr<SqlConnection> connect() = 0;
  virtual std::size_t pool_size() const = 0;
  virtual std::vector<std::string> schema() const = 0;
  // Brings a database made by an earlier version up to the current schema; runs after schema().
  virtual void upgrade(SqlConnection&) {}
  // Appended to a SELECT that reads a payment with its session `s`: holds the session row until the
  // transaction ends, so a close or continue cannot slip between reading it and writing the payment.
  virtual const char* session_share_lock() const { return ""; }
  // Concurrent paid notices share one transaction and one commit (see group_commit.h).
  virtual bool groups_commits() const { return false; }
  virtual void publish(const std::string& text) = 0;
  virtual void listen(std::function<void(const std::string&)> on_event) = 0;
};

std::unique_ptr<Store> make_sql_store(std::unique_ptr<SqlBackend> backend);

}  // namespace zunivo::server
