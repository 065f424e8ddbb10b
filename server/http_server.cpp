/*
 * Accepts TCP connections and serves HTTP/1.1 on each one through a Connection. A Connection reads
 * a request, routes it, writes the reply and reads again for as long as keep-alive holds. API and
 * admin paths run on the worker pool and post their reply back to the socket's strand. Other GET
 * or HEAD paths are served from Pages on the I/O thread, and GET /api/events hands the socket to
 * the EventHub. parse_request and client_address apply the same limits and address rule without a
 * socket.
 */
#include "http_server.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <iostream>

#include "admin_auth.h"

namespace zunivo::server {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

using Parser = http::request_parser<http::string_body>;

// Live connections and parse_request both call this, so a request over the header or body limit
// fails the same way in each.
void limit(Parser& parser) {
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kBodyLimit);
}

// Beast yields an empty view for an absent field, so missing headers become empty strings. Only
// Idempotency-Key stays optional, which keeps a present but empty key apart from none.
Request to_request(const http::request<http::string_body>& message, const std::string& client) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.body = message.body();
  request.authorization = std::string(message[http::field::authorization]);
  request.accept_encoding = std::string(message[http::field::accept_encoding]);
  request.asaas_token = std::string(message["asaas-access-token"]);
  request.client = client;
  if (const auto key = message.find("idempotency-key"); key != message.end()) {
    request.idempotency_key = std::string(key->value());
  }
  return request;
}

// The query is dropped, so /api/votes?x=1 becomes /api/votes. With no '?', find gives npos and
// substr keeps the whole target.
std::string path_of(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

// A form or a plain-text body is what a page elsewhere can send in a visitor's name without asking the browser
// first; JSON is not.
bool is_json(beast::string_view type) {
  // Parameters after ';' are cut and blanks trimmed, so " application/JSON ; charset=utf-8" still
  // matches, since the comparison ignores case.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  return beast::iequals(type, "application/json");
}

bool is_api(std::string_view path) { return path.starts_with("/api/") || path.starts_with("/admin/"); }

// Every reply gets the same safety headers, but only HTML replies get the page policy and frame
// denial.
http::response<http::string_body> to_response(Reply reply, unsigned version, bool keep_alive, bool head) {
  http::response<http::string_body> res{static_cast<http::status>(reply.status), version};
  res.set(http::field::server, "zunivo-server");
  res.set(http::field::content_type, reply.content_type);
  res.set(http::field::cache_control, reply.cache_control);
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  if (reply.html) {
    res.set("Content-Security-Policy", std::string(kPagePolicy));
    res.set("X-Frame-Options", "DENY");
  }
  if (!reply.content_encoding.empty()) res.set(http::field::content_encoding, reply.content_encoding);
  if (reply.vary_encoding) res.set(http::field::vary, "Accept-Encoding");
  res.keep_alive(keep_alive);
  // The size is taken before the move, so a HEAD reply still announces the length of the body it
  // leaves out.
  const auto size = reply.body.size();
  if (!head) res.body() = std::move(reply.body);
  res.content_length(size);
  return res;
}

// Written raw onto the released socket ahead of the first event, outside Beast's serializer. It
// carries no Content-Length.
const std::string kStreamHead =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/event-stream; charset=utf-8\r\n"
    "Cache-Control: no-store\r\n"
    "X-Accel-Buffering: no\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Connection: keep-alive\r\n\r\n";

// Every async callback captures shared_from_this, so a Connection lives while any read, write or
// worker job still holds it.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<HttpServer::Context> context)
      : stream_(std::move(socket)), context_(std::move(context)) {}

  void start() { read(); }

 private:
  void read() {
    // A Beast parser takes one message only, so each request gets a fresh parser with the limits
    // set again.
    parser_.emplace();
    limit(*parser_);
    // The first request gets 30 s; an idle keep-alive connection the same.
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    // The peer is gone, idle too long or cancelled, so the connection closes without a reply.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::connection_reset ||
        ec == asio::error::operation_aborted) {
      return close();
    }
    // After a parse error the unread bytes have no known message boundary, so the error reply
    // closes the connection.
    if (ec == http::error::body_limit) {
      return reply(error_reply(413, "Corpo do pedido grande demais; máximo 16 KiB."), false);
    }
    if (ec) return reply(error_reply(400, "Pedido HTTP malformado."), false);

    const auto& message = parser_->get();
    version_ = message.version();
    keep_alive_ = message.keep_alive();
    head_ = message.method() == http::verb::head;
    Request request = to_request(message, client());
    const std::string path = path_of(request.target);

    // This request never reaches the API handlers; its socket becomes an event stream instead.
    if (path == "/api/events" && (request.method == "GET")) return open_stream(client_network(request.client));
    // Only POSTs to votes and admin paths must be JSON. Other API POSTs pass with any content
    // type.
    if (request.method == "POST" && (path == "/api/votes" || path.starts_with("/admin/")) &&
        !is_json(message[http::field::content_type])) {
      return reply(error_reply(415, "Envie o corpo do pedido como JSON (Content-Type: application/json)."),
                   keep_alive_);
    }
    if (is_api(path)) {
      auto context = context_;
      asio::post(context->workers, [self = shared_from_this(), request = std::move(request)] {
        // Logs the exception but answers with a generic 500, so no internal detail reaches the
        // body.
        const auto fail = [](const std::exception& e) {
          std::cerr << "zunivo-server: erro interno: " << e.what() << "\n";
          return error_reply(500, "Erro interno no servidor. Tente de novo.");
        };
        if (self->context_->handlers.api_async) {
          // answered lets respond act only once across threads. The first call wins, and later
          // calls are dropped, including one from the catch below after the handler already
          // answered.
          auto answered = std::make_shared<std::atomic<bool>>(false);
          Respond respond = [self, answered](Reply answer) {
            if (answered->exchange(true)) return;
            // respond may run on any thread, so the write is posted to the socket's strand.
            asio::post(self->stream_.get_executor(), [self, answer = std::move(answer)]() mutable {
              self->reply(std::move(answer), self->keep_alive_);
            });
          };
          try {
            self->context_->handlers.api_async(request, respond);
          } catch (const std::exception& e) {
            respond(fail(e));
          }
          return;
        }
        Reply answer;
        try {
          answer = self->context_->handlers.api(request);
        } catch (const std::exception& e) {
          answer = fail(e);
        }
        // Posting back to the strand keeps stream_ from being touched by a worker thread while the
        // I/O thread uses it.
        asio::post(self->stream_.get_executor(),
                   [self, answer = std::move(answer)]() mutable { self->reply(std::move(answer), self->keep_alive_); });
      });
      return;
    }
    // Anything that is not API is a page, and pages allow only GET and HEAD.
    if (request.method != "GET" && request.method != "HEAD") {
      return reply(error_reply(405, "Método não permitido."), keep_alive_);
    }
    auto page = context_->pages.serve(path, request.accept_encoding);
    reply(page ? std::move(*page) : error_reply(404, "Página não encontrada."), keep_alive_);
  }

  // Returns "?" when the peer address can't be read, as when the socket has already gone.
  std::string client() {
    beast::error_code ec;
    const auto peer = stream_.socket().remote_endpoint(ec);
    if (ec) return "?";
    // A client may send lines of its own: the proxy's entry is the last one of the last line.
    std::string forwarded;
    // Repeated headers are joined in arrival order: "a, b" and then "c" give "a, b,c".
    const auto [first, end] = parser_->get().equal_range("x-forwarded-for");
    for (auto line = first; line != end; ++line) {
      if (!forwarded.empty()) forwarded += ',';
      forwarded.append(line->value().data(), line->value().size());
    }
    return client_address(peer.address().to_string(), peer.address().is_loopback(), forwarded);
  }

  // The response sits in a shared_ptr held by the write callback, because async_write needs it
  // until done. After the write, the next read starts unless the write failed or keep-alive is
  // off.
  void reply(Reply answer, bool keep_alive) {
    auto res = std::make_shared<http::response<http::string_body>>(
        to_response(std::move(answer), version_, keep_alive, head_));
    // This timer also bounds the write, so a client that stops reading is cut off after 30 s.
    stream_.expires_after(std::chrono::seconds(30));
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
      if (ec || !res->keep_alive()) return self->close();
      self->read();
    });
  }

  void open_stream(std::string client) {
    // A refused reservation gets a 503 before any worker job starts.
    if (!context_->hub.reserve(client)) {
      return reply(error_reply(503, "Muitas conexões abertas agora. Tente de novo em instantes."), false);
    }
    asio::post(context_->workers, [self = shared_from_this(), client = std::move(client)] {
      std::string first;
      const auto after = self->context_->hub.published();  // before the state the first event reads
      try {
        first = self->context_->handlers.round_event();
      } catch (const std::exception& e) {
        std::cerr << "zunivo-server: erro interno: " << e.what() << "\n";
      }
      asio::post(self->stream_.get_executor(), [self, first = std::move(first), client, after] {
        // An empty first event counts as a failure, so the reservation is released and a 500
        // closes the connection.
        if (first.empty()) {
          self->context_->hub.release(client);
          return self->reply(error_reply(500, "Erro interno no servidor. Tente de novo."), false);
        }
        // The stream is long-lived, so the timeout is lifted before the socket leaves the Beast
        // stream. After release_socket, this Connection no longer owns it.
        self->stream_.expires_never();
        auto stream = std::make_shared<EventStream>(self->stream_.release_socket(), self->context_->hub, client);
        self->context_->hub.add(stream, kStreamHead + EventHub::message(first), after);
      });
    });
  }

  // The send side is shut first so the peer sees an orderly end. Errors are ignored because the
  // peer may already be gone.
  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{8192};
  std::optional<Parser> parser_;
  std::shared_ptr<HttpServer::Context> context_;
  // Defaults to 11 (HTTP/1.1) for an error written before any request was parsed.
  unsigned version_ = 11;
  // head_ makes the reply omit its body. keep_alive_ is what the client asked for, and routes that
  // allow reuse pass it on.
  bool keep_alive_ = false, head_ = false;
};

}  // namespace

// Runs raw bytes through the server's own parser and limits. It returns the request with status
// 200, or nothing with 413 or 400.
ParsedRequest parse_request(std::string_view bytes) {
  Parser parser;
  limit(parser);
  // eager makes put carry on into the body in the same call instead of stopping after the header.
  parser.eager(true);
  beast::error_code ec;
  std::size_t used = 0;
  while (used < bytes.size() && !parser.is_done()) {
    const std::size_t n = parser.put(asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    // The bytes ran out mid-message; put_eof below then decides between a complete message and a
    // 400.
    if (ec == http::error::need_more) break;
    if (ec == http::error::body_limit) return {std::nullopt, 413};
    if (ec) return {std::nullopt, 400};
    // With no error and no progress, the loop stops rather than spinning.
    if (n == 0) break;
    used += n;
  }
  if (!parser.is_done()) {
    parser.put_eof(ec);
    if (ec || !parser.is_done()) return {std::nullopt, 400};
  }
  return {to_request(parser.get(), "?"), 200};
}

std::string client_address(const std::string& peer, bool peer_is_loopback, std::string_view forwarded_for) {
  // The forwarded list counts only when the peer is on loopback.
  if (!peer_is_loopback || forwarded_for.empty()) return peer;
  // With no comma, rfind gives npos and npos + 1 wraps to 0, so the whole list is taken. "a, b"
  // gives "b", and a lone "a" gives "a".
  std::string_view last = forwarded_for.substr(forwarded_for.rfind(',') + 1);
  while (!last.empty() && last.front() == ' ') last.remove_prefix(1);
  while (!last.empty() && last.back() == ' ') last.remove_suffix(1);
  // A blank entry, or one over 64 bytes, falls back to the peer.
  return last.empty() || last.size() > 64 ? peer : std::string(last);
}

HttpServer::HttpServer(asio::io_context& io, asio::thread_pool& workers, const tcp::endpoint& endpoint,
                       const Pages& pages, EventHub& hub, HttpHandlers handlers)
    : acceptor_(io),
      pause_(io),
      context_(std::make_shared<Context>(Context{workers, pages, hub, std::move(handlers)})) {
  // Binding here makes a taken address throw during construction, and accepting starts at once.
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(asio::socket_base::max_listen_connections);
  accept();
}

void HttpServer::accept() {
  // Each socket gets its own strand, so its handlers never run at the same time, even when the
  // io_context runs on several threads.
  acceptor_.async_accept(asio::make_strand(acceptor_.get_executor()), [this](boost::system::error_code ec,
                                                                             tcp::socket socket) {
    // The acceptor was closed by stop, so the loop ends.
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      // no_delay sends small replies and events without waiting to merge them.
      socket.set_option(tcp::no_delay(true), ec);
      std::make_shared<Connection>(std::move(socket), context_)->start();
      return accept();
    }
    // Out of descriptors, say: pause instead of spinning on the same error, and
    // say so once a second at most, with how often it happened.
    ++accept_failures_;
    const auto now = std::chrono::steady_clock::now();
    if (now - accept_logged_at_ >= std::chrono::seconds(1)) {
      std::cerr << "zunivo-server: conexão recusada ("
                << (ec == asio::error::no_descriptors ? "limite de arquivos abertos atingido" : ec.message()) << "), "
                << accept_failures_ << (accept_failures_ == 1 ? " vez" : " vezes") << " no último segundo\n";
      accept_failures_ = 0;
      accept_logged_at_ = now;
    }
    // Accepting retries after 50 ms. A cancelled wait does not restart it.
    pause_.expires_after(std::chrono::milliseconds(50));
    pause_.async_wait([this](boost::system::error_code wait_ec) {
      if (!wait_ec) accept();
    });
  });
}

void HttpServer::stop() {
  boost::system::error_code ignored;
  // pause_ is cancelled so that a pending retry cannot reopen the accept loop. Open connections
  // are left alone.
  pause_.cancel();
  acceptor_.close(ignored);
}

}  // namespace zunivo::server
