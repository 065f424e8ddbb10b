#include "page_message.h"

#include <glib.h>

#include <cstdint>
#include <vector>

namespace zunivo {
namespace {

// A page could post anything: past these, parsing and every later use (messages quote values, events are
// written into scripts) would cost without bound, and deep nesting ends in a stack overflow. The largest
// real message is a 16 MiB import as base64.
constexpr std::size_t kMaxMessageBytes = 32 * 1024 * 1024;
constexpr int kMaxMessageDepth = 64;

// "" when the JSON text is within the limits, else the refusal. Brackets inside strings do not count.
std::string message_shape_fault(std::string_view text) {
  if (text.size() > kMaxMessageBytes) {
    return "mensagem recusada: recebido " + std::to_string(text.size()) + " bytes; esperado no máximo " +
           std::to_string(kMaxMessageBytes);
  }
  int depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxMessageDepth) {
        const std::string max = std::to_string(kMaxMessageDepth);
        return "mensagem recusada: recebido mais de " + max + " níveis de listas e objetos; esperado no máximo " + max;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return "";
}

ReadMessage refuse(std::string error) { return {std::nullopt, std::move(error)}; }

ReadMessage read(std::string_view text, std::string_view token) {
  if (std::string fault = message_shape_fault(text); !fault.empty()) return refuse(fault);
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    return refuse("mensagem inválida: esperado um objeto JSON do bridge");
  }
  const auto given_token = message.find("token");
  if (given_token == message.end() || !given_token->is_string() ||
      given_token->get_ref<const std::string&>() != token) {
    return refuse("mensagem recusada: só a página principal do app fala com o shell");
  }
  const auto kind_value = message.find("kind");
  const std::string kind = kind_value != message.end() && kind_value->is_string() ? kind_value->get<std::string>() : "";
  PageMessage read;
  if (kind == "invoke") {
    read.kind = PageMessage::Kind::Invoke;
    read.args = message.contains("args") ? message["args"] : nlohmann::json();
    // Byte lists the bridge has checked travel as base64: a 16 MiB file as a JSON list of numbers would cost
    // seconds and a gigabyte to parse.
    if (const auto packed = message.find("packed");
        packed != message.end() && packed->is_array() && read.args.is_object()) {
      for (const auto& name : *packed) {
        if (!name.is_string() || !read.args.contains(name.get<std::string>())) continue;
        auto& value = read.args[name.get<std::string>()];
        if (!value.is_string()) continue;
        gsize size = 0;
        guchar* data = g_base64_decode(value.get_ref<const std::string&>().c_str(), &size);
        value = nlohmann::json::binary(std::vector<std::uint8_t>(data, data + size));
        g_free(data);
      }
    }
    read.command = message.contains("command") ? message["command"] : nlohmann::json();
    return {std::move(read), ""};
  }
  if (kind == "emit") {
    const auto event = message.find("event");
    if (event == message.end() || !event->is_string() || event->get_ref<const std::string&>().empty()) {
      return refuse("evento inválido: esperado um nome de evento em texto");
    }
    read.kind = PageMessage::Kind::Emit;
    read.event = event->get_ref<const std::string&>();
    read.payload = message.contains("payload") ? message["payload"] : nullptr;
    return {std::move(read), ""};
  }
  if (kind == "emits") {
    // The emits of one task in the page, in order: checked whole, then delivered as one batch.
    const auto events = message.find("events");
    if (events == message.end() || !events->is_array()) {
      return refuse("mensagem inválida: esperado a lista de eventos");
    }
    for (const auto& pair : *events) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
          pair[0].get_ref<const std::string&>().empty()) {
        return refuse("evento inválido: esperado um nome de evento em texto");
      }
    }
    read.kind = PageMessage::Kind::Emits;
    if (!events->empty()) read.batch_json = events->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return {std::move(read), ""};
  }
  if (kind == "drag") {
    read.kind = PageMessage::Kind::Drag;
    return {std::move(read), ""};
  }
  return refuse("mensagem inválida: tipo desconhecido");
}

}  // namespace

ReadMessage read_page_message(std::string_view text, std::string_view token) {
  try {
    return read(text, token);
  } catch (const std::exception& e) {
    return refuse(std::string("falha interna: ") + e.what());
  }
}

}  // namespace zunivo
