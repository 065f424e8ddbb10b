// The open event streams. Events go into one shared log of serialised texts; a stream holds only its place in
// the log, is woken at most once however many events arrive meanwhile, and writes everything new in one
// gathered write. A stream that falls behind what the log keeps is dropped rather than allowed to hold
// memory without bound.
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without it
#include <boost/asio.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace zunivo::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class EventHub;
using EventText = std::shared_ptr<const std::string>;

class EventStream : public std::enable_shared_from_this<EventStream> {
 public:
  EventStream(tcp::socket socket, EventHub& hub);
  // Sends `first` (the answer's head and the first event), then every event published after add().
  void start(EventText first);
  void close();

 private:
  friend class EventHub;
  void wake();
  void write();
  void watch();
  void drop();

  tcp::socket socket_;
  asio::strand<asio::any_io_executor> strand_;
  EventHub& hub_;
  std::atomic<bool> woken_{false};
  std::uint64_t cursor_ = 0;  // the next event of the log to send
  EventText first_;
  bool writing_ = false, started_ = false, dropped_ = false;
  char probe_ = 0;
};

class EventHub {
 public:
  explicit EventHub(std::size_t max_streams) : max_streams_(max_streams) {}
  // Claims a place for a new stream; false when the cap is reached.
  bool reserve();
  void release();
  // From here on the stream receives every published event.
  void add(const std::shared_ptr<EventStream>& stream);
  void remove(EventStream* stream);
  // `json` becomes one "data:" message for every stream.
  void broadcast(const std::string& json);
  void ping();
  void close_all();
  std::size_t size();

  static std::string message(const std::string& json) { return "data: " + json + "\n\n"; }

 private:
  friend class EventStream;
  void send(EventText text);
  // The events from `cursor` on, and the cursor after them; false when the log no longer holds `cursor`.
  bool since(std::uint64_t cursor, std::vector<EventText>& out, std::uint64_t& next);

  std::size_t max_streams_;
  std::atomic<std::size_t> reserved_{0};
  std::mutex mutex_;
  std::unordered_map<EventStream*, std::shared_ptr<EventStream>> streams_;
  std::deque<EventText> log_;
  std::uint64_t first_seq_ = 0;  // sequence number of log_.front()
};

}  // namespace zunivo::server
