#include "event_hub.h"

#include <sys/socket.h>

namespace zunivo::server {

namespace {
// About 1,500 vote events: a stream that far behind is not reading, so it is dropped.
constexpr std::size_t kMaxBacklog = 256 * 1024;
}  // namespace

EventStream::EventStream(tcp::socket socket, EventHub& hub)
    : socket_(std::move(socket)), strand_(asio::make_strand(socket_.get_executor())), hub_(hub) {}

void EventStream::deliver(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (dropped_) return;
  if (writing_) {
    backlog_ += text;
    if (backlog_.size() > kMaxBacklog) close();
    return;
  }
  const auto sent = ::send(socket_.native_handle(), text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent == static_cast<ssize_t>(text.size())) return;
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return close();
  backlog_.append(text, sent < 0 ? 0 : static_cast<std::size_t>(sent));
  writing_ = true;
  asio::post(strand_, [self = shared_from_this()] { self->flush(); });
}

void EventStream::flush() {
  auto out = std::make_shared<std::string>();
  {
    std::lock_guard lock(mutex_);
    if (dropped_) return;
    if (backlog_.empty()) {
      writing_ = false;
      return;
    }
    out->swap(backlog_);
  }
  asio::async_write(
      socket_, asio::buffer(*out),
      asio::bind_executor(strand_, [self = shared_from_this(), out](boost::system::error_code ec, std::size_t) {
        if (ec) return self->drop();
        self->flush();
      }));
}

void EventStream::close() {
  asio::post(strand_, [self = shared_from_this()] { self->drop(); });
}

// Clients never send anything on a stream; a read that ends means they left.
void EventStream::watch() {
  socket_.async_read_some(
      asio::buffer(&probe_, 1),
      asio::bind_executor(strand_, [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
        if (ec) return self->drop();
        self->watch();
      }));
}

void EventStream::drop() {
  {
    std::lock_guard lock(mutex_);
    if (dropped_) return;
    dropped_ = true;
    backlog_.clear();
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }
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

void EventHub::add(const std::shared_ptr<EventStream>& stream, const std::string& first) {
  std::lock_guard lock(mutex_);
  stream->deliver(first);
  streams_.emplace(stream.get(), stream);
  asio::post(stream->strand_, [stream] { stream->watch(); });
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

void EventHub::broadcast(const std::string& json) { enqueue(message(json)); }

void EventHub::ping() { enqueue(": ping\n\n"); }

void EventHub::enqueue(const std::string& text) {
  {
    std::lock_guard lock(queue_mutex_);
    queued_ += text;
    if (pass_scheduled_) return;
    pass_scheduled_ = true;
  }
  asio::post(fan_out_, [this] {
    std::string batch;
    {
      std::lock_guard lock(queue_mutex_);
      batch.swap(queued_);
      pass_scheduled_ = false;
    }
    send(batch);
  });
}

void EventHub::send(const std::string& text) {
  std::lock_guard lock(mutex_);
  for (const auto& [raw, stream] : streams_) stream->deliver(text);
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
