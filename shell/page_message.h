// A page's message to the shell, read and checked without any window: the JSON text the bridge posts, its
// limits, its token and its kind. The web host only carries out what comes back.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zunivo {

struct PageMessage {
  enum class Kind { Invoke, Emit, Emits, Drag };
  Kind kind = Kind::Drag;
  nlohmann::json command;  // Invoke: the page's values as sent
  nlohmann::json args;     // Invoke: byte lists the bridge packed are binary values here
  std::string event;       // Emit
  nlohmann::json payload;  // Emit
  std::string batch_json;  // Emits: the `[["event", payload], …]` to deliver; empty when there are none
};

struct ReadMessage {
  std::optional<PageMessage> message;
  std::string error;  // the refusal when there is no message
};

// Never throws. `token` is the one the bridge of the sending view was given.
ReadMessage read_page_message(std::string_view text, std::string_view token);

}  // namespace zunivo
