/*
 * Helpers that drive a real zunivo-server child process over loopback TCP. ServerProcess forks the
 * binary on port 0 and reads its stdout until the address line gives the real port. HttpClient
 * then opens one connection per request and asks the server to close it, so each answer ends at
 * EOF; PendingRequest splits that into send now, read later. EventReader keeps one /api/events
 * connection open and splits its buffer into blocks. TestDatabase creates and drops a PostgreSQL
 * database of its own through libpq on the cluster named by ZUNIVO_TEST_DATABASE_URL.
 */
#include "server_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "store.h"

namespace zunivo::testing {

namespace fs = std::filesystem;

// Blocking connect; the descriptor is closed before throwing, so a refused connection leaks
// nothing.
int connect_loopback(unsigned short port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    throw std::runtime_error("connect failed on port " + std::to_string(port));
  }
  return fd;
}

// The address is zeroed, so sin_port is 0 and the kernel picks a free port, which getsockname
// reads back below.
LoopbackListener::LoopbackListener(std::function<void(int)> serve, int backlog) : serve_(std::move(serve)) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0 || listen(fd_, backlog) != 0) {
    close(fd_);
    throw std::runtime_error("no loopback listener");
  }
  port_ = ntohs(address.sin_port);
  // poll waits at most 100 ms, so stop_ is checked at least that often; the destructor's join
  // depends on it.
  acceptor_ = std::thread([this] {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard lock(mutex_);
      // Connection threads are kept until destruction. The destructor reads connections_ only
      // after the acceptor has been joined, so nothing is pushed while it iterates.
      connections_.emplace_back([this, client] { serve_(client); });
    }
  });
}

// Order matters: stop_ first, so the acceptor adds no more threads; then join it; then join every
// connection thread, which blocks for as long as any serve call runs; the listening socket is
// closed last.
LoopbackListener::~LoopbackListener() {
  stop_ = true;
  acceptor_.join();
  for (auto& t : connections_) t.join();
  close(fd_);
}

// Example: "\r\n\r\n" found at index 100 with "Content-Length: 5" in the head gives a 109-byte
// request (100 + 4 + 5). A Content-Length found only past the head counts as 0. The match is
// case-sensitive. On EOF or a recv error the result is empty, even if part of a request is
// buffered.
std::string read_request(int client, std::string& buffer) {
  char chunk[8192];
  for (;;) {
    const auto end = buffer.find("\r\n\r\n");
    if (end != std::string::npos) {
      const auto at = buffer.find("Content-Length: ");
      // 16 is the length of "Content-Length: ". stoul stops at the trailing "\r".
      const std::size_t length = at == std::string::npos || at > end ? 0 : std::stoul(buffer.substr(at + 16));
      if (buffer.size() >= end + 4 + length) {
        std::string request = buffer.substr(0, end + 4 + length);
        buffer.erase(0, end + 4 + length);
        return request;
      }
    }
    const auto n = recv(client, chunk, sizeof chunk, 0);
    if (n <= 0) return {};
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

namespace {

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would kill
// the test process.
void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const auto n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may close early on a refused request
    sent += static_cast<std::size_t>(n);
  }
}

// Reads until EOF, an error, or 30 s with no bytes. The result may be empty or cut short;
// request_bytes asks for Connection: close, so EOF normally marks the end of the answer.
std::string read_all(int fd) {
  std::string out;
  char chunk[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;
    const auto n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A status line like "HTTP/1.1 200 OK" holds the code at offsets 9–11, so at least 12 characters
// are needed. With no end of head, status stays 0, which is how PendingRequest::finish reports a
// server that died. A repeated header keeps its last value.
HttpResult parse_answer(const std::string& raw) {
  HttpResult result;
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return result;
  std::istringstream head(raw.substr(0, end));
  std::string line;
  std::getline(head, line);
  if (line.size() >= 12) result.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    result.headers[lower(line.substr(0, colon))] = value;
  }
  result.body = raw.substr(end + 4);
  return result;
}

std::string database_with(const std::string& url, const std::string& name) {
  // postgresql://user@host:port/db?params → the same with another db
  const auto scheme = url.find("://");
  const auto slash = url.find('/', scheme + 3);
  const auto query = url.find('?', slash == std::string::npos ? 0 : slash);
  std::string out = url.substr(0, slash == std::string::npos ? url.size() : slash) + "/" + name;
  if (query != std::string::npos) out += url.substr(query);
  return out;
}

// Connects to the cluster URL itself, not to a test database, and runs one statement. Only
// PGRES_COMMAND_OK counts as success, so a statement that returns rows would throw.
void admin_sql(const std::string& sql) {
  PGconn* conn = PQconnectdb(std::getenv("ZUNIVO_TEST_DATABASE_URL"));
  if (PQstatus(conn) != CONNECTION_OK) {
    const std::string message = PQerrorMessage(conn);
    PQfinish(conn);
    throw std::runtime_error("test cluster: " + message);
  }
  PGresult* result = PQexec(conn, sql.c_str());
  const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
  // The message is copied before PQfinish frees the connection that owns it.
  const std::string message = PQerrorMessage(conn);
  PQclear(result);
  PQfinish(conn);
  if (!ok) throw std::runtime_error("test cluster: " + message);
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zunivo-server-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX inside the buffer itself, so pattern then holds the created
  // directory's path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing, even when the directory is already
  // gone.
  fs::remove_all(path_, ignored);
}

bool TestDatabase::available() {
  const char* url = std::getenv("ZUNIVO_TEST_DATABASE_URL");
  return url && *url;
}

// The database is created before url_ is set. If creation throws, the object never exists and its
// destructor does not run, so nothing is dropped.
TestDatabase::TestDatabase() : name_("zt_" + zunivo::server::new_id()) {
  if (sodium_init() < 0) throw std::runtime_error("sodium");
  admin_sql("CREATE DATABASE " + name_);
  url_ = database_with(std::getenv("ZUNIVO_TEST_DATABASE_URL"), name_);
}

TestDatabase::~TestDatabase() {
  try {
    // WITH (FORCE) drops the database even while server connections to it remain. Errors are
    // swallowed because a destructor must not throw.
    admin_sql("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (const std::exception&) {  // the cluster goes away with the test run anyway
  }
}

// With exceptions turned off, invalid JSON gives a discarded value instead of throwing.
json HttpResult::data() const { return json::parse(body, nullptr, false); }

namespace {

// Every request carries Connection: close, which read_all relies on. Content-Type is added only
// when the caller gave none; the check ignores case. Every POST gets a Content-Length, "0" for an
// empty body; other methods get one only when they have a body.
std::string request_bytes(const std::string& method, const std::string& target, const std::string& body,
                          const std::map<std::string, std::string>& headers) {
  std::string bytes = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  bool typed = false;
  for (const auto& [name, value] : headers) {
    bytes += name + ": " + value + "\r\n";
    typed = typed || strcasecmp(name.c_str(), "content-type") == 0;
  }
  if (method == "POST" || !body.empty()) {
    if (!typed) bytes += "Content-Type: application/json\r\n";
    bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  bytes += "\r\n" + body;
  return bytes;
}

}  // namespace

HttpResult HttpClient::request(const std::string& method, const std::string& target, const std::string& body,
                               const std::map<std::string, std::string>& headers) const {
  return parse_answer(raw(request_bytes(method, target, body, headers)));
}

// Connect failures throw here. Once the request bytes are written the server may already be
// working on it, while the caller goes on before reading the answer.
PendingRequest HttpClient::start(const std::string& method, const std::string& target, const std::string& body,
                                 const std::map<std::string, std::string>& headers) const {
  const int fd = connect_loopback(port_);
  send_all(fd, request_bytes(method, target, body, headers));
  return PendingRequest(fd);
}

PendingRequest::~PendingRequest() {
  if (fd_ >= 0) close(fd_);
}

// Blocks as read_all does. A second call, or a call after the object was moved from, returns
// status 0.
HttpResult PendingRequest::finish() {
  if (fd_ < 0) return {};
  const std::string answer = read_all(fd_);
  close(fd_);
  fd_ = -1;
  return parse_answer(answer);
}

std::string HttpClient::raw(const std::string& bytes) const {
  const int fd = connect_loopback(port_);
  send_all(fd, bytes);
  std::string answer = read_all(fd);
  close(fd);
  return answer;
}

// Sends no Connection: close, since the stream stays open. If no full head arrives, status_ stays
// 0. Bytes after the head stay in buffer_ for next.
EventReader::EventReader(unsigned short port) : fd_(connect_loopback(port)) {
  send_all(fd_, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
  while (buffer_.find("\r\n\r\n") == std::string::npos) {
    if (!fill(10s)) return;
  }
  const auto end = buffer_.find("\r\n\r\n");
  status_ = parse_answer(buffer_.substr(0, end + 4)).status;
  buffer_.erase(0, end + 4);
}

EventReader::~EventReader() {
  if (fd_ >= 0) close(fd_);
}

// One poll and at most one recv. False on timeout, EOF or error.
bool EventReader::fill(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char chunk[16384];
  const auto n = recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// The deadline covers the whole call, not each fill. Blocks starting with ":" only raise the
// comment count, and blocks that are neither comments nor "data: " are dropped. Timeout or a
// closed stream gives nullopt, while a data block that is not JSON gives a discarded value.
std::optional<json> EventReader::next(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto end = buffer_.find("\n\n");
    if (end != std::string::npos) {
      const std::string block = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      if (block.starts_with(":")) {
        ++comments_;
        continue;
      }
      if (block.starts_with("data: ")) return json::parse(block.substr(6), nullptr, false);
      continue;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !fill(left)) return std::nullopt;
  }
}

ServerProcess::ServerProcess(const ServerOptions& options) {
  std::vector<std::string> args = {std::string(ZUNIVO_TEST_BINARY_DIR) + "/zunivo-server", "--listen", "127.0.0.1:0"};
  args.insert(args.end(), options.args.begin(), options.args.end());
  const bool has_data_dir = options.env.count("ZUNIVO_DATA_DIR") ||
                            std::find(options.args.begin(), options.args.end(), "--data-dir") != options.args.end();
  if (!has_data_dir) {
    args.push_back("--data-dir");
    args.push_back((logs_.path() / "data").string());
  }
  int out[2];
  // O_CLOEXEC keeps the pipe out of exec'd programs; the child's dup2 copy onto stdout does not
  // inherit the flag, so only that copy survives execv.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string err_path = (logs_.path() / "stderr.txt").string();
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, STDERR_FILENO);
    // setenv runs only in the child, so the test process's environment is unchanged.
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // _exit skips the forked copy's destructors and atexit handlers when execv fails.
    _exit(127);
  }
  // Without closing the write end here, read would never see EOF when the child dies.
  close(out[1]);
  stdout_fd_ = out[0];
  const std::regex address(R"(http://127\.0\.0\.1:(\d+)/)");
  std::string pending;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{stdout_fd_, POLLIN, 0};
    // The 1 s poll lets the 60 s deadline be checked even when the child prints nothing.
    if (poll(&p, 1, 1000) <= 0) continue;
    char chunk[4096];
    const auto n = read(stdout_fd_, chunk, sizeof chunk);
    if (n <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      lines_.push_back(line);
      std::smatch match;
      if (std::regex_search(line, match, address)) port_ = static_cast<unsigned short>(std::stoi(match[1]));
    }
  }
  if (port_ == 0) {
    // The constructor is about to throw, so the destructor will not run; the child must be killed
    // and reaped here.
    kill_hard();
    throw std::runtime_error("server did not print its address; stderr: " + error_output());
  }
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) kill_hard();
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

// waitpid reaps the child so it leaves no zombie. Setting pid_ to -1 makes later calls, including
// the destructor's, do nothing.
void ServerProcess::kill_hard() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int ServerProcess::stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // Shell convention: a child ended by SIGTERM (15) without exiting gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ServerProcess::error_output() const {
  std::ifstream in(logs_.path() / "stderr.txt");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::map<std::string, std::string> admin_login(const HttpClient& client, const std::string& email,
                                               const std::string& password) {
  const auto answer = client.post("/admin/login", {{"email", email}, {"password", password}});
  const auto data = answer.data();
  // A body that is not JSON also throws, because contains is false on a non-object.
  if (answer.status != 200 || !data.contains("token")) throw std::runtime_error("login failed: " + answer.body);
  return {{"authorization", "Bearer " + data["token"].get<std::string>()}};
}

// Each next waits up to its default 10 s. The mark itself is consumed and not returned, and a
// timeout after some events still returns nullopt.
std::optional<std::vector<json>> events_until(EventReader& stream, const std::function<bool(const json&)>& is_mark) {
  std::vector<json> before;
  while (auto event = stream.next()) {
    if (is_mark(*event)) return before;
    before.push_back(std::move(*event));
  }
  return std::nullopt;
}

std::optional<bool> flip_loop(const HttpClient& client, const std::map<std::string, std::string>& admin) {
  const auto current = client.get("/admin/round", admin).data();
  if (!current["round"].is_object()) return std::nullopt;
  const bool loop = !current["round"]["loop"].get<bool>();
  if (client.post("/admin/round/loop", {{"loop", loop}}, admin).status != 200) return std::nullopt;
  return loop;
}

std::function<bool(const json&)> loop_mark(bool loop) {
  return [loop](const json& e) { return e["type"] == "round" && e["round"].is_object() && e["round"]["loop"] == loop; };
}

// The condition is checked first, so it returns true at once when it already holds; after that it
// is checked every 20 ms.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace zunivo::testing
