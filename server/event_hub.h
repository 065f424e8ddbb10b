// The open event streams. One serialised text per event is shared by every stream; each stream writes its
// queue in order on its own strand, and a stream that falls too far behind is dropped rather than allowed to
// hold memory without bound.
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without it
#include <boost/asio.hpp>

#include <atomic>
#include <deque>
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
  EventStream(tcp::socket socket, EventHub& hub);
  // Sends `first` (the answer's head and the first event), then every queued event.
  void start(std::shared_ptr<const std::string> first);
  void push(std::shared_ptr<const std::string> text);
  void close();

 private:
  void write();
  void watch();
  void drop();

  tcp::socket socket_;
  asio::strand<asio::any_io_executor> strand_;
  EventHub& hub_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false, started_ = false, dropped_ = false;
  char probe_ = 0;
};

class EventHub {
 public:
  explicit EventHub(std::size_t max_streams) : max_streams_(max_streams) {}
  // Claims a place for a new stream; false when the cap is reached.
  bool reserve();
  void release();
  void add(const std::shared_ptr<EventStream>& stream);
  void remove(EventStream* stream);
  // `json` becomes one "data:" message for every stream.
  void broadcast(const std::string& json);
  void ping();
  void close_all();
  std::size_t size();

  static std::string message(const std::string& json) { return "data: " + json + "\n\n"; }

 private:
  void send(std::shared_ptr<const std::string> text);

  std::size_t max_streams_;
  std::atomic<std::size_t> reserved_{0};
  std::mutex mutex_;
  std::unordered_map<EventStream*, std::shared_ptr<EventStream>> streams_;
};

}  // namespace zunivo::server
