// A request as the vote server's routes see it, and the answer they give; no sockets, so routes run in tests
// and fuzzers as plain functions.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zunivo::server {

struct Request {
  std::string method;  // GET, POST, HEAD, …
  std::string target;  // path and query, as sent
  std::string body;
  std::string authorization;
  std::string accept_encoding;
  std::string asaas_token;                     // header asaas-access-token
  std::string client;                          // the client's address (after a trusted proxy's forwarded-for)
  std::optional<std::string> idempotency_key;  // header Idempotency-Key, when sent
};

struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::string content_encoding;  // "br" when the body is still compressed
  std::string cache_control = "no-store";
  bool html = false;  // pages get the content-security policy
  bool vary_encoding = false;
};

// Answers a request once, from any thread.
using Respond = std::function<void(Reply)>;

Reply json_reply(int status, const nlohmann::json& value);
Reply error_reply(int status, std::string_view message);

}  // namespace zunivo::server
