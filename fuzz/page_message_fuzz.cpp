// A page's message, as hostile as it likes, through the shell's checks and the command table: never a crash,
// never an internal failure, and every refusal is one text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <glib.h>

#include "command_table.h"
#include "page_message.h"

namespace {

using zunivo::ArgType;
using zunivo::CommandResult;

constexpr std::string_view kToken = "t";

// The argument shapes the application registers, with runs that read their arguments as the real ones do.
const zunivo::CommandTable& table() {
  static const zunivo::CommandTable commands({
      {"config_load", {}, [](const nlohmann::json&) { return CommandResult::success("{}"); }},
      {"config_save",
       {{"contents", ArgType::Text}},
       [](const nlohmann::json& args) {
         return CommandResult::success(args["contents"].get_ref<const std::string&>().size());
       }},
      {"asset_store",
       {{"name", ArgType::Text}, {"bytes", ArgType::ByteList}},
       [](const nlohmann::json& args) {
         return CommandResult::success(zunivo::byte_list(args["bytes"]).size() +
                                       args["name"].get_ref<const std::string&>().size());
       }},
      {"export_save",
       {{"name", ArgType::Text}, {"contents", ArgType::Text}},
       [](const nlohmann::json&) { return CommandResult::success(); }},
  });
  return commands;
}

void fail_if(bool fault) {
  if (fault) std::abort();
}

// Events reach the pages as one GVariant string: valid UTF-8 with no NUL, or GLib refuses it.
bool deliverable(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const zunivo::ReadMessage read = zunivo::read_page_message(text, kToken);
  if (!read.message) {
    fail_if(read.error.empty() || read.error.starts_with("falha interna"));
    return 0;
  }
  const zunivo::PageMessage& message = *read.message;
  switch (message.kind) {
    case zunivo::PageMessage::Kind::Invoke: {
      const CommandResult result = table().dispatch(message.command, message.args);
      fail_if(!result.ok && (result.error.empty() || result.error.starts_with("falha interna")));
      if (result.ok) (void)result.value.dump();
      break;
    }
    case zunivo::PageMessage::Kind::Emit: {
      const nlohmann::json pairs = nlohmann::json::array({nlohmann::json::array({message.event, message.payload})});
      fail_if(!deliverable(pairs.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
      break;
    }
    case zunivo::PageMessage::Kind::Emits:
      // What is delivered must be the list the page checked, as it is.
      fail_if(!message.batch_json.empty() && !nlohmann::json::accept(message.batch_json));
      fail_if(!message.batch_json.empty() && !deliverable(message.batch_json));
      break;
    case zunivo::PageMessage::Kind::Drag:
      break;
  }
  return 0;
}
