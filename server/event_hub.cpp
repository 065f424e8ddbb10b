#include "event_hub.h"

namespace zunivo::server {

namespace {
// About 1,500 vote events: a stream that far behind is not reading, so it is dropped.
constexpr std::size_t kMaxQueuedBytes = 256 * 1024;
}  // namespace

EventStream::EventStream(tcp::socket socket, EventHub& hub)
    : socket_(std::move(socket)), strand_(asio::make_strand(socket_.get_executor())), hub_(hub) {}

void EventStream::start(std::shared_ptr<const std::string> first) {
  asio::post(strand_, [self = shared_from_this(), first = std::move(first)] {
    self->queue_.push_front(first);
    self->queued_bytes_ += first->size();
    self->started_ = true;
    self->write();
    self->watch();
  });
}

void EventStream::push(std::shared_ptr<const std::string> text) {
  asio::post(strand_, [self = shared_from_this(), text = std::move(text)] {
    if (self->dropped_) return;
    self->queued_bytes_ += text->size();
    self->queue_.push_back(std::move(text));
    if (self->queued_bytes_ > kMaxQueuedBytes) return self->drop();
    if (self->started_) self->write();
  });
}

void EventStream::close() {
  asio::post(strand_, [self = shared_from_this()] { self->drop(); });
}

void EventStream::write() {
  if (writing_ || queue_.empty() || dropped_) return;
  writing_ = true;
  // Everything queued goes out in one gathered write.
  auto batch = std::make_shared<std::vector<std::shared_ptr<const std::string>>>(queue_.begin(), queue_.end());
  queue_.clear();
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(batch->size());
  for (const auto& text : *batch) buffers.emplace_back(asio::buffer(*text));
  asio::async_write(socket_, buffers,
                    asio::bind_executor(strand_, [self = shared_from_this(), batch](boost::system::error_code ec,
                                                                                    std::size_t written) {
                      self->writing_ = false;
                      self->queued_bytes_ -= std::min(self->queued_bytes_, written);
                      if (ec) return self->drop();
                      self->write();
                    }));
}

// Clients never send anything on a stream; a read that ends means they left.
void EventStream::watch() {
  socket_.async_read_some(asio::buffer(&probe_, 1),
                          asio::bind_executor(strand_, [self = shared_from_this()](boost::system::error_code ec,
                                                                                   std::size_t) {
                            if (ec) return self->drop();
                            self->watch();
                          }));
}

void EventStream::drop() {
  if (dropped_) return;
  dropped_ = true;
  queue_.clear();
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  hub_.remove(this);
}

bool EventHub::reserve() {
  std::size_t now = reserved_.load();
  while (now < max_streams_) {
    if (reserved_.compare_exchange_weak(now, now + 1)) return true;
  }
  return false;
}

void EventHub::release() { --reserved_; }

void EventHub::add(const std::shared_ptr<EventStream>& stream) {
  std::lock_guard lock(mutex_);
  streams_.emplace(stream.get(), stream);
}

void EventHub::remove(EventStream* stream) {
  std::shared_ptr<EventStream> keep;  // released after the lock
  std::lock_guard lock(mutex_);
  const auto it = streams_.find(stream);
  if (it == streams_.end()) return;
  keep = std::move(it->second);
  streams_.erase(it);
  release();
}

void EventHub::broadcast(const std::string& json) { send(std::make_shared<const std::string>(message(json))); }

void EventHub::ping() { send(std::make_shared<const std::string>(": ping\n\n")); }

void EventHub::send(std::shared_ptr<const std::string> text) {
  std::lock_guard lock(mutex_);
  for (const auto& [raw, stream] : streams_) stream->push(text);
}

void EventHub::close_all() {
  std::lock_guard lock(mutex_);
  for (const auto& [raw, stream] : streams_) stream->close();
}

std::size_t EventHub::size() {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

}  // namespace zunivo::server
