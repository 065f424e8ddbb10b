/*
 * Computes a session's clock from its fields and a caller-given now in milliseconds: time left, a
 * status word, whether a looped session should reopen, and time on the air. Nothing is stored;
 * every answer is worked out again from started_at, duration_ms, closed and closed_at.
 */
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
  // A looped session reopens only after its clock ran out and its winner was shown for
  // kLoopExposureMs. For example, started at 0 with 60000 ms, it is due from now = 66000.
  return !s.closed && s.loop && now >= s.started_at + s.duration_ms + kLoopExposureMs;
}

std::int64_t run_length(const Session& s, std::int64_t now) {
  std::int64_t end = std::min(s.started_at + s.duration_ms, now);
  if (s.closed && s.closed_at) end = std::min(end, *s.closed_at);
  return std::max<std::int64_t>(0, end - s.started_at);
}

std::int64_t ran_ms(const Session& s, std::int64_t now) {
  // A session closed at an unknown moment counts its current run to its clock's end.
  const std::int64_t until = s.closed && !s.closed_at ? s.started_at + s.duration_ms : now;
  return s.ran_before_ms + run_length(s, until);
}

}  // namespace zunivo::server
