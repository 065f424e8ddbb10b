// The stage for broadcasting software: a loopback HTTP server on the main loop that serves the mirror page
// and streams the stage's presentation state to every open mirror as Server-Sent Events. It only listens.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "asset_store.h"

namespace zunivo {

// Below the ephemeral ranges of Linux (32768+) and Windows (49152+), so an outgoing connection never holds
// it, and clear of the ports streaming and development tools take (OBS WebSocket 4455, Steam 27015–27030,
// 3000, 5000, 8000, 8080…).
inline constexpr int kMirrorDefaultPort = 17430;

// The mirror's page: the stage window's own markup with the mirror's script in place of the stage's, so the
// two cannot drift apart. Nothing when that markup holds any other script, or not the stage's: the mirror
// must never run a second game.
std::optional<std::string> mirror_page(std::string_view stage_markup);

class MirrorServer {
 public:
  // Called on the main loop whenever the number of connected mirrors changes.
  using WatchersChanged = std::function<void(std::size_t mirrors)>;

  // Bytes a mirror may have waiting to be sent before it counts as fallen behind and is dropped.
  static constexpr std::size_t kMaxQueued = 512 * 1024;

  // The folder of the streamer's imported images and sounds, which the stage shows and plays; empty: none.
  explicit MirrorServer(WatchersChanged on_change, std::filesystem::path imported = {},
                        AssetStore assets = AssetStore());
  ~MirrorServer();
  MirrorServer(const MirrorServer&) = delete;
  MirrorServer& operator=(const MirrorServer&) = delete;

  // Listens on 127.0.0.1:port (0: any free port), closing any earlier listener and its mirrors. Returns ""
  // or the Portuguese reason it could not.
  std::string listen(int port);
  int port() const { return port_; }  // 0 while not listening
  std::size_t mirrors() const { return clients_streaming_; }

  // The stage's current presentation state (one JSON text): sent to every mirror, and at once to any that
  // connects later. Refused when it holds a line break, which would end the event early.
  bool publish(const std::string& state);

 private:
  struct Client;
  using ClientRef = std::shared_ptr<Client>;

  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self);
  void read_head(const ClientRef& client);
  void on_head(const ClientRef& client);
  void respond(const ClientRef& client, int status, const std::string& content_type, std::string body,
               const char* extra_headers = "");
  void start_stream(const ClientRef& client);
  void send(const ClientRef& client, std::shared_ptr<const std::string> bytes);
  void write_next(const ClientRef& client);
  void write_rest(const ClientRef& client);
  void drop(const ClientRef& client, bool abortive);
  void stop();
  const std::string* page();

  WatchersChanged on_change_;
  std::filesystem::path imported_;
  AssetStore assets_;
  GSocketService* service_ = nullptr;
  int port_ = 0;
  std::list<ClientRef> clients_;
  std::size_t clients_streaming_ = 0;
  std::shared_ptr<const std::string> current_;  // the last state as an event, while mirrors watch
  std::string page_;                            // made once, on the first request for it
};

}  // namespace zunivo
