#include "mirror_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "local_files.h"

namespace zunivo {
namespace {

// A head that grows past this without its blank line gets a 431. Reads arrive in pieces of up to
// 2048 bytes, so the head can pass the limit by one piece before the check.
constexpr std::size_t kMaxHead = 8 * 1024;
// The kernel's own buffer counts towards what a slow mirror holds: kept small, the bound above does the rest.
constexpr int kSendBuffer = 64 * 1024;

// The app's page policy, with the page's own origin for its event stream and nothing of the shell's schemes.
constexpr const char* kMirrorPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; media-src 'self'; "
    "connect-src 'self'; frame-src 'none'; frame-ancestors 'none'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; worker-src 'none'";

// The mirror page's address; the Host refusal and the 404 text both point here.
constexpr const char* kPagePath = "/palco";
// The bundled stage page that mirror_page rewrites; its .html name also picks the mirror page's
// Content-Type.
constexpr const char* kStagePage = "/desktop.html";
// Must appear byte for byte and be the page's only script tag, or mirror_page refuses the page.
constexpr std::string_view kStageScript = R"(<script type="module" src="js/desktopApp.js"></script>)";
constexpr std::string_view kMirrorScript = R"(<script type="module" src="/js/mirrorApp.js"></script>)";
// This path, with its query ignored, makes the client a stream instead of getting one reply.
constexpr const char* kEventsPath = "/palco/eventos";
// The imported files under the same path as in the stage's local-file addresses.
constexpr std::string_view kImportedPrefix = "/palco/arquivos";

// A status missing here still gets a well-formed status line, with the phrase Error.
const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    default:
      return "Error";
  }
}

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Only spaces and tabs are stripped, the optional whitespace around a header value.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool from_loopback(GSocketConnection* connection) {
  GSocketAddress* remote = g_socket_connection_get_remote_address(connection, nullptr);
  if (!remote) return false;
  bool loopback = false;
  if (G_IS_INET_SOCKET_ADDRESS(remote)) {
    gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(remote)));
    loopback = g_strcmp0(text, "127.0.0.1") == 0;
    g_free(text);
  }
  g_object_unref(remote);
  return loopback;
}

// host keeps the last Host field seen and host_count how many there were, so on_head can refuse
// repeats. valid is set only when the request line parsed and both method and target are
// non-empty.
struct Request {
  std::string method, target, host;
  int host_count = 0;
  bool valid = false;
};

// The request line is split at its first two spaces, and the rest must be HTTP/1.1 or HTTP/1.0.
// "GET /palco HTTP/1.1" gives method GET and target /palco. Fields follow up to the empty line,
// and a field without a colon leaves the request invalid.
Request parse_head(std::string_view head) {
  Request request;
  const std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return request;
  const std::string_view version = line.substr(second + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return request;
  request.method = line.substr(0, first);
  request.target = line.substr(first + 1, second - first - 1);
  std::size_t at = line_end + 2;
  while (at < head.size()) {
    const std::size_t end = head.find("\r\n", at);
    const std::string_view field = head.substr(at, end - at);
    // A last field without CRLF moves at to the end, so the loop stops after this pass.
    at = end == std::string_view::npos ? head.size() : end + 2;
    if (field.empty()) break;
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) return request;
    if (lower(field.substr(0, colon)) == "host") {
      request.host = trim(field.substr(colon + 1));
      ++request.host_count;
    }
  }
  request.valid = !request.method.empty() && !request.target.empty();
  return request;
}

// Built once on first use and shared by every reply and by the event stream, including Connection:
// close.
const std::string& common_headers() {
  static const std::string headers = [] {
    std::string text = "Content-Security-Policy: ";
    text += kMirrorPolicy;
    text +=
        "\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
        "Cross-Origin-Resource-Policy: same-origin\r\nX-Frame-Options: DENY\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n";
    return text;
  }();
  return headers;
}

}  // namespace

// Script tags are counted case-insensitively: the page must hold exactly one, at the exact
// position of the stage script. Only then is that tag swapped for the mirror script. A second
// script anywhere, or the stage script written differently, gives nullopt.
std::optional<std::string> mirror_page(std::string_view stage_markup) {
  const std::size_t at = stage_markup.find(kStageScript);
  const std::string text = lower(stage_markup);
  const std::size_t first = text.find("<script");
  if (at == std::string_view::npos || first != at || text.find("<script", first + 1) != std::string::npos) {
    return std::nullopt;
  }
  std::string page(stage_markup);
  page.replace(at, kStageScript.size(), kMirrorScript);
  return page;
}

// Held in clients_ and by each pending async callback through its own ClientRef. closed tells a
// late callback that drop already ran. queued counts the bytes in queue not yet fully written, and
// writing marks an asynchronous write in flight.
struct MirrorServer::Client {
  MirrorServer* server;
  GSocketConnection* connection;
  GCancellable* cancel = g_cancellable_new();
  std::string head;
  std::array<char, 2048> buffer{};
  bool loopback = false;
  bool streaming = false;
  bool closed = false;
  bool writing = false;
  bool close_when_sent = false;
  std::deque<std::shared_ptr<const std::string>> queue;
  std::size_t queued = 0;
  std::size_t sent = 0;  // of the first text in the queue

  Client(MirrorServer* owner, GSocketConnection* accepted)
      : server(owner), connection(G_SOCKET_CONNECTION(g_object_ref(accepted))) {}
  ~Client() {
    g_object_unref(cancel);
    g_object_unref(connection);  // closes the socket: no operation on it is pending any more
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
};

MirrorServer::MirrorServer(WatchersChanged on_change, std::filesystem::path imported, AssetStore assets)
    : on_change_(std::move(on_change)), imported_(std::move(imported)), assets_(assets) {}

MirrorServer::~MirrorServer() {
  on_change_ = nullptr;  // the owner is going away: nobody to tell
  // stop drops every client abortively, cancelling their reads and writes before the service is
  // released.
  stop();
}

void MirrorServer::stop() {
  // Iterates a copy, since drop removes each client from clients_.
  for (const ClientRef& client : std::vector<ClientRef>(clients_.begin(), clients_.end())) drop(client, true);
  if (service_) {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
    service_ = nullptr;
  }
  port_ = 0;
}

std::string MirrorServer::listen(int port) {
  stop();
  if (port < 0 || port > 65535) return "Porta inválida: " + std::to_string(port) + "; use de 1024 a 65535";
  service_ = g_socket_service_new();
  // A port of 0 lets the system choose a free one, which is why port_ is read back from bound.
  GSocketAddress* address = g_inet_socket_address_new_from_string("127.0.0.1", static_cast<guint>(port));
  GSocketAddress* bound = nullptr;
  GError* error = nullptr;
  const gboolean ok = g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                                    G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error);
  g_object_unref(address);
  if (!ok) {
    std::string why =
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE)
            ? "A porta " + std::to_string(port) +
                  " já está em uso por outro programa: escolha outra porta para o palco no OBS"
            : "Não foi possível abrir o palco no OBS na porta " + std::to_string(port) + ": " + error->message;
    g_error_free(error);
    g_object_unref(service_);
    service_ = nullptr;
    return why;
  }
  port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_signal_connect(service_, "incoming", G_CALLBACK(&MirrorServer::on_incoming), this);
  g_socket_service_start(service_);
  return "";
}

// Returning TRUE claims the connection; the Client holds its own reference, so the connection
// outlives this signal.
gboolean MirrorServer::on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto& self = *static_cast<MirrorServer*>(data);
  auto client = std::make_shared<Client>(&self, connection);
  self.clients_.push_back(client);
  const int fd = g_socket_get_fd(g_socket_connection_get_socket(connection));
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
  // Each state is one small write that must leave at once, not wait for the mirror's delayed ACK of the last.
  const int no_delay = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
  // Checked once at accept. A non-loopback peer is refused only after its head is read, so it
  // still gets a 403 reply.
  client->loopback = from_loopback(connection);
  self.read_head(client);
  return TRUE;
}

// Each read takes at most the 2048-byte buffer and appends it to head. The heap ClientRef given to
// the callback keeps the Client alive until the callback runs, even after drop cancelled the read.
void MirrorServer::read_head(const ClientRef& client) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(client->connection));
  g_input_stream_read_async(
      in, client->buffer.data(), client->buffer.size(), G_PRIORITY_DEFAULT, client->cancel,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<ClientRef> ref(static_cast<ClientRef*>(data));
        const ClientRef& client = *ref;
        const gssize read = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
        // A cancelled read still completes here; closed means drop already ran, so nothing more is
        // done.
        if (client->closed) return;
        MirrorServer& self = *client->server;
        // A mirror only listens: its end of the stream closing, or anything it sends, ends it.
        if (read <= 0 || client->streaming) return self.drop(client, read > 0);
        client->head.append(client->buffer.data(), static_cast<std::size_t>(read));
        // The blank line ends the head; bytes after it stay in head, and parse_head stops at the
        // empty line.
        if (client->head.find("\r\n\r\n") != std::string::npos) return self.on_head(client);
        if (client->head.size() > kMaxHead) {
          return self.respond(client, 431, "text/plain; charset=utf-8", "Pedido grande demais.\n");
        }
        self.read_head(client);
      },
      new ClientRef(client));
}

void MirrorServer::on_head(const ClientRef& client) {
  const Request request = parse_head(client->head);
  const auto text = [&](int status, const std::string& body, const char* extra = "") {
    respond(client, status, "text/plain; charset=utf-8", body + "\n", extra);
  };
  // Bound to 127.0.0.1, yet another local address (127.0.0.2…) can still reach it.
  if (!client->loopback) return text(403, "Acesso recusado: só deste computador.");
  if (!request.valid || request.host_count > 1) return text(400, "Pedido inválido.");
  // A page elsewhere reaching this port through a name of its own (DNS rebinding) names that host here.
  const std::string port = std::to_string(port_);
  if (request.host != "127.0.0.1:" + port && request.host != "localhost:" + port) {
    return text(403, "Host recusado: use http://127.0.0.1:" + port + kPagePath);
  }
  if (request.method != "GET") return text(405, "Método não permitido: só GET.", "Allow: GET\r\n");
  const std::string_view target = request.target;
  // The query is cut off, but the path stays percent-encoded; the imported branch leaves decoding
  // to resolve_local_file.
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == kEventsPath) return start_stream(client);
  // With no imported folder this branch is skipped, and such paths fall through to the asset
  // lookup.
  if (path.starts_with(kImportedPrefix) && !imported_.empty()) {
    std::string why;
    // The rest after the prefix is an absolute file path: /palco/arquivos/x/y.png names /x/y.png,
    // served only if it lies inside imported_.
    const auto file = resolve_local_file(path.substr(kImportedPrefix.size()), imported_, &why);
    // Opening an empty path fails, so a refused file and an unreadable one end in the same 404.
    std::ifstream in(file ? *file : std::filesystem::path(), std::ios::binary);
    std::ostringstream bytes;
    if (file && in) bytes << in.rdbuf();
    if (!file || !in) return text(404, "Arquivo importado não encontrado.");
    return respond(client, 200, content_type_for(file->native()), std::move(bytes).str());
  }
  if (path == kPagePath) {
    if (const std::string* page = this->page()) return respond(client, 200, content_type_for(kStagePage), *page);
    return text(500, "A página do palco não pôde ser montada.");
  }
  const AssetEntry* entry = assets_.exact(path);
  // Of the app's pages only the mirror's: the others need the program around them.
  const bool other_page = entry && content_type_for(path).starts_with("text/html");
  // A path with no asset, or an HTML asset other than the mirror page, leaves bytes empty and gets
  // the 404.
  const auto bytes = entry && !other_page ? AssetStore::unpack(*entry) : std::nullopt;
  if (!bytes) return text(404, "Não encontrado. O palco está em http://127.0.0.1:" + port + kPagePath);
  respond(client, 200, content_type_for(entry->path), *bytes);
}

// An empty page_ means either not built yet or failed to build, so a failure is tried again on the
// next request.
const std::string* MirrorServer::page() {
  if (page_.empty()) {
    const AssetEntry* entry = assets_.exact(kStagePage);
    const auto stage = entry ? AssetStore::unpack(*entry) : std::nullopt;
    if (stage) page_ = mirror_page(*stage).value_or("");
  }
  return page_.empty() ? nullptr : &page_;
}

// Every plain reply closes the connection once sent: close_when_sent makes write_next drop the
// client gracefully after the last byte. extra_headers must carry its own CRLF, as "Allow:
// GET\r\n" does.
void MirrorServer::respond(const ClientRef& client, int status, const std::string& content_type, std::string body,
                           const char* extra_headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n" + common_headers() +
                     "Content-Type: " + content_type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                     extra_headers + "\r\n";
  client->close_when_sent = true;
  send(client, std::make_shared<const std::string>(head + body));
}

// The stream reply has no Content-Length and stays open; each later publish appends a data event
// to it.
void MirrorServer::start_stream(const ClientRef& client) {
  client->streaming = true;
  // A reconnecting page waits a second, not the browser's default three.
  send(client, std::make_shared<const std::string>("HTTP/1.1 200 OK\r\n" + common_headers() +
                                                   "Content-Type: text/event-stream; charset=utf-8\r\n\r\n"
                                                   "retry: 1000\n\n"));
  // The post-increment tests the count from before this client. The first watcher gets no saved
  // state, since current_ is cleared when the count reaches zero. A later one is sent the latest
  // state at once.
  if (clients_streaming_++ > 0 && current_) send(client, current_);
  read_head(client);  // only to learn when the mirror goes
  if (on_change_) on_change_(clients_streaming_);
}

// A state holding CR or LF is refused, since it would break the single data line of its event.
// With no watcher the state is accepted but not kept. State x goes out as "data: x\n\n".
bool MirrorServer::publish(const std::string& state) {
  if (state.find_first_of("\r\n") != std::string::npos) return false;
  if (clients_streaming_ == 0) return true;
  current_ = std::make_shared<const std::string>("data: " + state + "\n\n");
  // One text for every mirror; the copy of the list, since a mirror that fell behind leaves it.
  for (const ClientRef& client : std::vector<ClientRef>(clients_.begin(), clients_.end())) {
    if (client->streaming) send(client, current_);
  }
  return true;
}

// A client whose unsent bytes would pass kMaxQueued is dropped abortively rather than skipping
// states. When no write is in flight, writing starts at once.
void MirrorServer::send(const ClientRef& client, std::shared_ptr<const std::string> bytes) {
  if (client->closed) return;
  if (client->queued + bytes->size() > kMaxQueued) return drop(client, true);
  client->queued += bytes->size();
  client->queue.push_back(std::move(bytes));
  if (!client->writing) write_next(client);
}

void MirrorServer::write_next(const ClientRef& client) {
  // Straight into the socket while it takes them: a state is on its way before publish returns, with no turn
  // of the main loop in between. Only a mirror whose socket is full waits for it to drain.
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(client->connection));
  while (!client->queue.empty()) {
    const std::string& bytes = *client->queue.front();
    GError* error = nullptr;
    const gssize wrote =
        g_pollable_output_stream_write_nonblocking(G_POLLABLE_OUTPUT_STREAM(out), bytes.data() + client->sent,
                                                   bytes.size() - client->sent, client->cancel, &error);
    if (wrote < 0) {
      // WOULD_BLOCK only means the socket is full; any other error ends the client.
      const bool full = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      g_error_free(error);
      if (!full) return drop(client, true);
      return write_rest(client);
    }
    // A partial write keeps the same text at the front, and sent tells the next pass where to
    // resume.
    client->sent += static_cast<std::size_t>(wrote);
    if (client->sent < bytes.size()) continue;
    client->queued -= bytes.size();
    client->sent = 0;
    client->queue.pop_front();
  }
  // Reached only with the queue empty: a plain reply is fully written, so only the sending side is
  // shut.
  if (client->close_when_sent) drop(client, false);
}

// writing stays true until the callback, so send queues behind this write instead of starting
// another. On success the callback drops the front text and goes back to write_next for the rest.
void MirrorServer::write_rest(const ClientRef& client) {
  client->writing = true;
  const std::string& bytes = *client->queue.front();
  g_output_stream_write_all_async(
      g_io_stream_get_output_stream(G_IO_STREAM(client->connection)), bytes.data() + client->sent,
      bytes.size() - client->sent, G_PRIORITY_DEFAULT, client->cancel,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<ClientRef> ref(static_cast<ClientRef*>(data));
        const ClientRef& client = *ref;
        const bool ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
        if (client->closed) return;
        MirrorServer& self = *client->server;
        client->writing = false;
        if (!ok) return self.drop(client, true);
        client->queued -= client->queue.front()->size();
        client->sent = 0;
        client->queue.pop_front();
        self.write_next(client);
      },
      new ClientRef(client));
}

// closed is set first, so repeated drops and callbacks that finish after the cancel do nothing. An
// abortive drop resets the connection with a zero linger; a graceful one only shuts the sending
// side, and the socket closes when the last ClientRef goes.
void MirrorServer::drop(const ClientRef& client, bool abortive) {
  if (client->closed) return;
  client->closed = true;
  g_cancellable_cancel(client->cancel);
  GSocket* socket = g_socket_connection_get_socket(client->connection);
  if (abortive) {
    // Whatever is still queued for it is thrown away with the connection, not left in the kernel.
    const linger reset{1, 0};
    setsockopt(g_socket_get_fd(socket), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  } else {
    g_socket_shutdown(socket, FALSE, TRUE, nullptr);
  }
  const ClientRef keep = client;  // the list may hold the last reference
  clients_.remove(keep);
  if (!keep->streaming) return;
  if (--clients_streaming_ == 0) current_.reset();  // stale once nobody watches: the stage stops sending
  if (on_change_) on_change_(clients_streaming_);
}

}  // namespace zunivo
