// The open event streams. An event is serialised once and the same text goes to every stream, by a few fan-out
// threads that each own a share of the streams: one thread alone spends the whole pass in send calls while the
// other core idles. Each share sends with a non-blocking send under its own lock, so every stream gets the
// events in the order they were published, a confirmation's answer never waits for the fan-out, and the I/O
// threads stay free for requests. Events published while a share's pass runs, or within 20 ms of its start, go
// out together in its next pass: one send per stream however busy it gets. Only what a socket cannot take at once is
// kept, per stream, and written asynchronously; a stream holding more than that limit is dropped.
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without it
#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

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
  std::size_t share_ = 0;    // which of the hub's shares sends to it
  std::uint64_t after_ = 0;  // events up to this one were published before its first event was read
  std::mutex mutex_;         // guards the fields below and every use of the socket's descriptor
  std::string backlog_;      // bytes the socket could not take yet
  bool writing_ = false, dropped_ = false;
  char probe_ = 0;
};

class EventHub {
 public:
  // `fan_out` runs the passes, `threads` of them at a time (the threads its pool has).
  EventHub(std::size_t max_streams, std::size_t max_per_client, asio::any_io_executor fan_out, std::size_t threads = 1);
  // Claims a place for a new stream of `client`; false when its cap or the total is reached.
  bool reserve(const std::string& client);
  void release(const std::string& client);
  // How many events were published so far: read before the state a new stream's first event shows.
  std::uint64_t published();
  // Sends `first` (the answer's head and the first event), then every event published after `after`: those
  // before it are in `first` already, those after it may not be, even if they were queued before this call.
  void add(const std::shared_ptr<EventStream>& stream, const std::string& first, std::uint64_t after);
  void remove(EventStream* stream);
  // `json` becomes one "data:" message for every stream.
  void broadcast(const std::string& json);
  void ping();
  void close_all();
  std::size_t size();

  static std::string message(const std::string& json) { return "data: " + json + "\n\n"; }

 private:
  // Some of the streams, with the events published for them since their last pass. A strand runs its passes
  // one after another, so its streams get events in order; shares run theirs side by side.
  struct Share {
    explicit Share(const asio::any_io_executor& executor) : strand(asio::make_strand(executor)), gap(strand) {}
    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer gap;  // on the strand: holds a pass that would start too soon after the last
    std::chrono::steady_clock::time_point last_pass{};
    std::mutex queue_mutex;
    std::string queued;                                        // published, waiting for the next pass
    std::vector<std::pair<std::uint64_t, std::size_t>> marks;  // each queued event's number and offset
    bool pass_scheduled = false;
    std::mutex mutex;
    std::unordered_map<EventStream*, std::shared_ptr<EventStream>> streams;
  };

  void enqueue(const std::string& text);
  void start_pass(Share& share);  // on the share's strand
  void pass(Share& share);

  std::size_t max_streams_, max_per_client_;
  std::mutex reserved_mutex_;
  std::size_t reserved_ = 0;
  std::unordered_map<std::string, std::size_t> per_client_;
  std::mutex publish_mutex_;
  std::uint64_t published_ = 0;  // under publish_mutex_
  std::vector<std::unique_ptr<Share>> shares_;
  std::atomic<std::size_t> next_share_{0};
};

}  // namespace zunivo::server
