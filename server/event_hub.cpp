#include "event_hub.h"

#include <sys/socket.h>

#include <algorithm>

namespace zunivo::server {

namespace {
// About 1,500 vote events: a stream that far behind is not reading, so it is dropped.
constexpr std::size_t kMaxBacklog = 256 * 1024;
// What the kernel may hold for one stream on top of the backlog; events are small and a viewer reads them as
// they come, so a larger queue only serves a client that does not read.
constexpr int kSendBuffer = 32 * 1024;
// The least time between two passes of a share; a vote never waits longer than this for its pass to start.
constexpr auto kPassGap = std::chrono::milliseconds(20);
}  // namespace

EventStream::EventStream(tcp::socket socket, EventHub& hub, std::string client)
    : socket_(std::move(socket)),
      strand_(asio::make_strand(socket_.get_executor())),
      hub_(hub),
      client_(std::move(client)) {
  boost::system::error_code ignored;
  socket_.set_option(asio::socket_base::send_buffer_size(kSendBuffer), ignored);
}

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
    // Abortive: a graceful close would leave the unread queue in the kernel until the client reads it, if ever.
    boost::system::error_code ignored;
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
  }
  hub_.remove(this);
}

bool EventHub::reserve(const std::string& client) {
  std::lock_guard lock(reserved_mutex_);
  if (reserved_ >= max_streams_) return false;
  auto& held = per_client_[client];
  if (held >= max_per_client_) return false;
  ++held;
  ++reserved_;
  return true;
}

void EventHub::release(const std::string& client) {
  std::lock_guard lock(reserved_mutex_);
  --reserved_;
  const auto it = per_client_.find(client);
  if (it != per_client_.end() && --it->second == 0) per_client_.erase(it);
}

EventHub::EventHub(std::size_t max_streams, std::size_t max_per_client, asio::any_io_executor fan_out,
                   std::size_t threads)
    : max_streams_(max_streams), max_per_client_(max_per_client) {
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    shares_.push_back(std::make_unique<Share>(fan_out));
  }
}

std::uint64_t EventHub::published() {
  std::lock_guard publishing(publish_mutex_);
  return published_;
}

void EventHub::add(const std::shared_ptr<EventStream>& stream, const std::string& first, std::uint64_t after) {
  stream->share_ = next_share_++ % shares_.size();
  stream->after_ = after;
  Share& share = *shares_[stream->share_];
  std::lock_guard lock(share.mutex);
  stream->deliver(first);
  share.streams.emplace(stream.get(), stream);
  asio::post(stream->strand_, [stream] { stream->watch(); });
}

void EventHub::remove(EventStream* stream) {
  std::shared_ptr<EventStream> keep;  // released after the lock
  Share& share = *shares_[stream->share_];
  std::lock_guard lock(share.mutex);
  const auto it = share.streams.find(stream);
  if (it == share.streams.end()) return;
  keep = std::move(it->second);
  share.streams.erase(it);
  release(stream->client_);
}

void EventHub::broadcast(const std::string& json) { enqueue(message(json)); }

void EventHub::ping() { enqueue(": ping\n\n"); }

void EventHub::enqueue(const std::string& text) {
  // Held across the shares, so two events published at once reach every share in the same order.
  std::lock_guard publishing(publish_mutex_);
  const auto number = ++published_;
  for (const auto& owned : shares_) {
    Share& share = *owned;
    {
      std::lock_guard lock(share.queue_mutex);
      share.marks.emplace_back(number, share.queued.size());
      share.queued += text;
      if (share.pass_scheduled) continue;
      share.pass_scheduled = true;
    }
    asio::post(share.strand, [this, &share] { start_pass(share); });
  }
}

// Under a steady flow of votes each pass would carry one event, and the send calls alone would take both cores
// from the clients and the requests; a short gap lets the events of a busy moment share one send per stream.
// A vote after a quiet moment still leaves at once.
void EventHub::start_pass(Share& share) {
  const auto due = share.last_pass + kPassGap;
  if (std::chrono::steady_clock::now() >= due) return pass(share);
  share.gap.expires_at(due);
  share.gap.async_wait([this, &share](boost::system::error_code ec) {
    if (!ec) pass(share);  // cancelled only when the hub goes away
  });
}

void EventHub::pass(Share& share) {
  share.last_pass = std::chrono::steady_clock::now();
  std::string batch;
  std::vector<std::pair<std::uint64_t, std::size_t>> marks;
  {
    std::lock_guard lock(share.queue_mutex);
    batch.swap(share.queued);
    marks.swap(share.marks);
    share.pass_scheduled = false;
  }
  if (marks.empty()) return;
  std::lock_guard lock(share.mutex);
  for (const auto& [raw, stream] : share.streams) {
    if (stream->after_ < marks.front().first) {
      stream->deliver(batch);
      continue;
    }
    // A stream added after these events were queued: only what its first event could not show.
    const auto after = stream->after_;
    const auto next =
        std::find_if(marks.begin(), marks.end(), [after](const auto& mark) { return mark.first > after; });
    if (next != marks.end()) stream->deliver(batch.substr(next->second));
  }
}

void EventHub::close_all() {
  for (const auto& share : shares_) {
    std::lock_guard lock(share->mutex);
    for (const auto& [raw, stream] : share->streams) stream->close();
  }
}

std::size_t EventHub::size() {
  std::size_t count = 0;
  for (const auto& share : shares_) {
    std::lock_guard lock(share->mutex);
    count += share->streams.size();
  }
  return count;
}

}  // namespace zunivo::server
