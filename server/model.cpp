#include "model.h"

#include <algorithm>

namespace zunivo::server {

std::int64_t remaining_ms(const Session& s, std::int64_t now) {
  if (s.closed) return 0;
  return std::max<std::int64_t>(0, s.started_at + s.duration_ms - now);
}

std::string session_status(const Session& s, std::int64_t now) {
  if (s.closed) return "closed";
  return remaining_ms(s, now) > 0 ? "open" : "ended";
}

bool loop_restart_due(const Session& s, std::int64_t now) {
  return !s.closed && s.loop && now >= s.started_at + s.duration_ms + kLoopExposureMs;
}

}  // namespace zunivo::server
