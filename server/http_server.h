// HTTP/1.1 on Boost.Beast: keep-alive connections with a body limit and timeouts, pages answered on the I/O
// threads, API routes handed to the worker pool (they may wait on the database or the gateway), and
// /api/events turned into an event stream.
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without it
#include <boost/asio.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "event_hub.h"
#include "http_types.h"
#include "pages.h"

namespace zunivo::server {

constexpr std::size_t kBodyLimit = 16 * 1024;
constexpr std::size_t kHeaderLimit = 8 * 1024;

struct HttpHandlers {
  std::function<Reply(const Request&)> api;  // blocking; runs on the worker pool
  std::function<std::string()> round_event;  // blocking; the first event of a new stream
  // When set, API routes go here instead of `api`: called on the worker pool, it answers through the callback,
  // possibly later and from another thread, so slow work (the gateway) never holds a worker.
  std::function<void(const Request&, Respond)> api_async;
};

// One request parsed from raw bytes with the server's own limits; nothing when the bytes are not a complete,
// acceptable request. `error` says why (413 for a body over the limit).
struct ParsedRequest {
  std::optional<Request> request;
  int status = 0;
};
ParsedRequest parse_request(std::string_view bytes);

// The client's address: the peer, or the last forwarded-for entry when the peer is a proxy on loopback.
std::string client_address(const std::string& peer, bool peer_is_loopback, std::string_view forwarded_for);

class HttpServer {
 public:
  HttpServer(asio::io_context& io, asio::thread_pool& workers, const tcp::endpoint& endpoint, const Pages& pages,
             EventHub& hub, HttpHandlers handlers);
  tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
  void stop();

  struct Context {
    asio::thread_pool& workers;
    const Pages& pages;
    EventHub& hub;
    HttpHandlers handlers;
  };

 private:
  void accept();

  tcp::acceptor acceptor_;
  asio::steady_timer pause_;
  std::shared_ptr<Context> context_;
  std::size_t accept_failures_ = 0;  // since the last line logged
  std::chrono::steady_clock::time_point accept_logged_at_{};
};

}  // namespace zunivo::server
