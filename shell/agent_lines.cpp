#include "agent_lines.h"

#include <cstring>

#include "text_forms.h"

namespace zunivo {

AgentLineSplitter::AgentLineSplitter(std::function<void(std::string line)> on_line, std::function<void()> on_too_long,
                                     std::size_t max_line_bytes)
    : on_line_(std::move(on_line)), on_too_long_(std::move(on_too_long)), max_(max_line_bytes) {}

bool AgentLineSplitter::line_end() {
  if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
  if (!is_valid_utf8(pending_)) return false;
  on_line_(std::move(pending_));
  pending_ = std::string();
  return true;
}

bool AgentLineSplitter::feed(const char* data, std::size_t size) {
  while (size > 0) {
    const auto* nl = static_cast<const char*>(std::memchr(data, '\n', size));
    const std::size_t part = nl ? static_cast<std::size_t>(nl - data) : size;
    if (!skipping_) {
      pending_.append(data, part);
      // a "\r" just before the line feed is not part of the line, so an unfinished line gets one byte more
      const bool cr = nl && !pending_.empty() && pending_.back() == '\r';
      if (nl ? pending_.size() - cr > max_ : pending_.size() > max_ + 1) {
        pending_ = std::string();
        skipping_ = true;
        on_too_long_();
      }
    }
    if (!nl) break;
    if (skipping_) {
      skipping_ = false;
    } else if (!line_end()) {
      return false;
    }
    data = nl + 1;
    size -= part + 1;
  }
  return true;
}

void AgentLineSplitter::finish() {
  // the \r rule applies only before a \n
  if (!skipping_ && !pending_.empty() && pending_.size() <= max_ && is_valid_utf8(pending_)) {
    on_line_(std::move(pending_));
    pending_ = std::string();
  }
}

}  // namespace zunivo
