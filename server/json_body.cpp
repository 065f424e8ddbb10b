#include "json_body.h"

namespace zunivo::server {

std::size_t json_depth(std::string_view bytes) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : bytes) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    else if ((c == ']' || c == '}') && depth > 0) --depth;
  }
  return deepest;
}

JsonBody parse_json_object(std::string_view bytes) {
  if (json_depth(bytes) > kMaxJsonDepth) {
    return {std::nullopt, "JSON aninhado demais; esperado no máximo " + std::to_string(kMaxJsonDepth) + " níveis"};
  }
  // The JSON reader takes a NUL byte for the end of the text and would accept whatever follows it; JSON text
  // never holds one.
  const bool has_nul = bytes.find('\0') != std::string_view::npos;
  auto value = has_nul ? nlohmann::json(nlohmann::json::value_t::discarded)
                       : nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (value.is_discarded()) return {std::nullopt, "corpo esperado JSON válido; recebido texto que não é JSON"};
  if (!value.is_object()) return {std::nullopt, "corpo esperado objeto JSON; recebido " + describe(&value)};
  return {std::move(value), {}};
}

std::string describe(const nlohmann::json* value) {
  if (!value) return "undefined";
  return value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;        // four-byte sequences are surrogate pairs
  }
  return units;
}

}  // namespace zunivo::server
