#include "event_hub.h"

namespace zunivo::server {

namespace {
// Twenty seconds of votes at 200 a second: a stream further behind is not reading, so it is dropped.
constexpr std::size_t kLogEvents = 4096;
}  // namespace

EventStream::EventStream(tcp::socket socket, EventHub& hub)
    : socket_(std::move(socket)), strand_(asio::make_strand(socket_.get_executor())), hub_(hub) {}

void EventStream::start(EventText first) {
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
  asio::post(strand_, [self = shared_from_this(), first = std::move(first)]() mutable {
    self->first_ = std::move(first);
    self->started_ = true;
    self->write();
    self->watch();
  });
}

void EventStream::wake() {
  woken_ = false;
  if (started_) write();
}

void EventStream::close() {
  asio::post(strand_, [self = shared_from_this()] { self->drop(); });
}

void EventStream::write() {
  if (writing_ || dropped_) return;
  std::vector<EventText> batch;
  if (first_) batch.push_back(std::move(first_));
  if (!hub_.since(cursor_, batch, cursor_)) return drop();
  if (batch.empty()) return;
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(batch.size());
  std::size_t total = 0;
  for (const auto& text : batch) {
    buffers.emplace_back(asio::buffer(*text));
    total += text->size();
  }
  // Most writes fit the socket's buffer at once: send them here and skip a completion handler.
  boost::system::error_code ec;
  const std::size_t sent = socket_.write_some(buffers, ec);
  if (ec && ec != asio::error::would_block) return drop();
  if (sent == total) return;
  auto rest = std::make_shared<std::string>();
  rest->reserve(total - sent);
  std::size_t skip = sent;
  for (const auto& text : batch) {
    if (skip >= text->size()) {
      skip -= text->size();
      continue;
    }
    rest->append(*text, skip);
    skip = 0;
  }
  writing_ = true;
  asio::async_write(socket_, asio::buffer(*rest),
                    asio::bind_executor(strand_, [self = shared_from_this(), rest](boost::system::error_code ec,
                                                                                   std::size_t) {
                      self->writing_ = false;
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
  stream->cursor_ = first_seq_ + log_.size();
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

void EventHub::send(EventText text) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(text));
  if (log_.size() > kLogEvents) {
    log_.pop_front();
    ++first_seq_;
  }
  for (const auto& [raw, stream] : streams_) {
    if (!stream->woken_.exchange(true)) asio::post(stream->strand_, [stream = stream] { stream->wake(); });
  }
}

bool EventHub::since(std::uint64_t cursor, std::vector<EventText>& out, std::uint64_t& next) {
  std::lock_guard lock(mutex_);
  if (cursor < first_seq_) return false;
  const std::uint64_t end = first_seq_ + log_.size();
  for (std::uint64_t seq = cursor; seq < end; ++seq) out.push_back(log_[seq - first_seq_]);
  next = end;
  return true;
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
