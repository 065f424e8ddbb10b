// The open event streams. An event is serialised once and sent to every stream by one fan-out thread, with a
// non-blocking send under the hub's lock, so every stream gets the events in the same order, a confirmation's
// answer never waits for the fan-out, and the I/O threads stay free for requests. Events published while a
// pass runs go out together in the next pass: one send per stream however busy it gets. Only what a socket cannot take
// at once is kept, per stream, and written asynchronously; a stream holding more than that limit is dropped.
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without it
#include <boost/asio.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zunivo::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class EventHub;

class EventStream : public std::enable_shared_from_this<EventStream> {
 public:
  // `client` is what the per-client cap counts it under.
  EventStream(tcp::socket socket, EventHub& hub, std::string client);
  void close();

 private:
  friend class EventHub;
  void deliver(const std::string& text);  // with the hub's lock held
  void flush();                           // on the strand: writes the backlog
  void watch();
  void drop();  // on the strand

  tcp::socket socket_;
  asio::strand<asio::any_io_executor> strand_;
  EventHub& hub_;
  std::string client_;
  std::mutex mutex_;     // guards the fields below and every use of the socket's descriptor
  std::string backlog_;  // bytes the socket could not take yet
  bool writing_ = false, dropped_ = false;
  char probe_ = 0;
};

class EventHub {
 public:
  EventHub(std::size_t max_streams, std::size_t max_per_client, asio::any_io_executor fan_out)
      : max_streams_(max_streams), max_per_client_(max_per_client), fan_out_(std::move(fan_out)) {}
  // Claims a place for a new stream of `client`; false when its cap or the total is reached.
  bool reserve(const std::string& client);
  void release(const std::string& client);
  // Sends `first` (the answer's head and the first event), then every event published from here on.
  void add(const std::shared_ptr<EventStream>& stream, const std::string& first);
  void remove(EventStream* stream);
  // `json` becomes one "data:" message for every stream.
  void broadcast(const std::string& json);
  void ping();
  void close_all();
  std::size_t size();

  static std::string message(const std::string& json) { return "data: " + json + "\n\n"; }

 private:
  void enqueue(const std::string& text);
  void send(const std::string& text);

  std::size_t max_streams_, max_per_client_;
  asio::any_io_executor fan_out_;  // one thread: events leave in the order they were published
  std::mutex reserved_mutex_;
  std::size_t reserved_ = 0;
  std::unordered_map<std::string, std::size_t> per_client_;
  std::mutex queue_mutex_;
  std::string queued_;  // published, waiting for the next pass
  bool pass_scheduled_ = false;
  std::mutex mutex_;
  std::unordered_map<EventStream*, std::shared_ptr<EventStream>> streams_;
};

}  // namespace zunivo::server
