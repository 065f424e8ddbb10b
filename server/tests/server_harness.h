// What the vote server's tests share: temporary folders, a real server process, a small HTTP client, an
// event-stream reader, and throwaway PostgreSQL databases on the cluster the test script started.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zunivo::testing {

using nlohmann::json;
using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A database of its own on the test cluster (ZUNIVO_TEST_DATABASE_URL), dropped afterwards.
class TestDatabase {
 public:
  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;
  static bool available();
  const std::string& url() const { return url_; }

 private:
  std::string name_, url_;
};

// A connected socket to 127.0.0.1:port; throws when nothing listens there.
int connect_loopback(unsigned short port);

// A listener on 127.0.0.1 for stand-ins of outside services (the payment gateway): every connection runs
// `serve(fd)` on a thread of its own, which closes the socket. Going away stops accepting and joins those
// threads, so whatever `serve` waits on must be released first (declare it last in its owner).
class LoopbackListener {
 public:
  explicit LoopbackListener(std::function<void(int client)> serve, int backlog = 64);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  unsigned short port() const { return port_; }

 private:
  std::function<void(int)> serve_;
  int fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// One whole request (head and its Content-Length body) read from `client`, with any bytes past it left in
// `buffer` for the next; empty when the peer closed first.
std::string read_request(int client, std::string& buffer);

struct HttpResult {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  json data() const;  // the body as JSON (discarded when it is not JSON)
};

// A request already sent whose answer is read later, so a test can act while the server works on it.
class PendingRequest {
 public:
  explicit PendingRequest(int fd) : fd_(fd) {}
  ~PendingRequest();
  PendingRequest(PendingRequest&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  // The answer; status 0 when the server closed the connection without one.
  HttpResult finish();

 private:
  int fd_;
};

class HttpClient {
 public:
  explicit HttpClient(unsigned short port) : port_(port) {}
  HttpResult request(const std::string& method, const std::string& target, const std::string& body = {},
                     const std::map<std::string, std::string>& headers = {}) const;
  HttpResult get(const std::string& target, const std::map<std::string, std::string>& headers = {}) const {
    return request("GET", target, {}, headers);
  }
  HttpResult post(const std::string& target, const json& body,
                  const std::map<std::string, std::string>& headers = {}) const {
    return request("POST", target, body.dump(), headers);
  }
  PendingRequest start(const std::string& method, const std::string& target, const std::string& body = {},
                       const std::map<std::string, std::string>& headers = {}) const;
  // Raw bytes in, raw answer out (for malformed requests).
  std::string raw(const std::string& bytes) const;
  unsigned short port() const { return port_; }

 private:
  unsigned short port_;
};

// Reads /api/events: each message's JSON in order, comments skipped.
class EventReader {
 public:
  explicit EventReader(unsigned short port);
  ~EventReader();
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;
  int status() const { return status_; }
  std::optional<json> next(std::chrono::milliseconds timeout = 10s);
  // Lines starting with ':' seen so far.
  int comments() const { return comments_; }

 private:
  bool fill(std::chrono::milliseconds timeout);
  int fd_ = -1;
  int status_ = 0;
  int comments_ = 0;
  std::string buffer_;
};

struct ServerOptions {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

// build/zunivo-server as a child process on a free loopback port, with its data in a temporary folder unless
// the options name one.
class ServerProcess {
 public:
  explicit ServerProcess(const ServerOptions& options);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  unsigned short port() const { return port_; }
  int pid() const { return pid_; }
  HttpClient client() const { return HttpClient(port_); }
  // Lines printed on standard output before the address line (and the address line).
  const std::vector<std::string>& startup_lines() const { return lines_; }
  void kill_hard();  // SIGKILL
  int stop();        // SIGTERM, then the exit status
  std::string error_output() const;

 private:
  int pid_ = -1;
  int stdout_fd_ = -1;
  unsigned short port_ = 0;
  std::vector<std::string> lines_;
  TempDir logs_;
};

// Logs in with the password given to the server and returns the bearer header.
std::map<std::string, std::string> admin_login(const HttpClient& client, const std::string& email,
                                               const std::string& password);

// The events `stream` receives before the first one `is_mark` accepts; nullopt when the mark never comes. Every
// stream gets events in the order they were published, so once an action published the mark, all that earlier
// actions published has been read: the moment to check that something was not published.
std::optional<std::vector<json>> events_until(EventReader& stream, const std::function<bool(const json&)>& is_mark);

// Flips the open session's loop flag, which publishes a round event carrying the new value (see loop_mark);
// nullopt when there is no open session.
std::optional<bool> flip_loop(const HttpClient& client, const std::map<std::string, std::string>& admin);
std::function<bool(const json&)> loop_mark(bool loop);

// Waits for a condition, polling; false on timeout.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);

inline json session_body(int minutes, bool loop = false) {
  return {{"leftLabel", "22"}, {"rightLabel", "13"}, {"durationMs", minutes * 60000}, {"loop", loop}};
}

}  // namespace zunivo::testing
