/*
 * Builds JSON replies; error_reply wraps the message as an "error" field, and invalid UTF-8 is
 * replaced rather than thrown on.
 */
#include "http_types.h"

namespace zunivo::server {

Reply json_reply(int status, const nlohmann::json& value) {
  Reply reply;
  reply.status = status;
  reply.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return reply;
}

Reply error_reply(int status, std::string_view message) { return json_reply(status, {{"error", message}}); }

}  // namespace zunivo::server
