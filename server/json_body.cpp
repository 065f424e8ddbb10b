/*
 * Checks request bodies: nesting depth is counted on the raw bytes, NUL bytes are refused, and
 * only a JSON object passes. The other functions measure and filter UTF-8 text by code point, for
 * length limits and for finding or removing hidden characters.
 */
#include "json_body.h"

namespace zunivo::server {

// A quote toggles string state and a backslash skips the next character, so {"a":"[["} has depth
// 1.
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
    // "é" is two bytes and one unit; a four-byte emoji is two units.
    units += c >= 0xF0 ? 2 : 1;        // four-byte sequences are surrogate pairs
  }
  return units;
}

bool is_hidden_mark(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x61C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

namespace {

// Each code point of valid UTF-8 with the bytes it takes.
template <class Visit>
void each_code_point(std::string_view utf8, Visit visit) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char lead = utf8[i];
    // The lead byte gives the length. A sequence cut short at the end takes only the bytes that
    // remain, and substr clamps to them.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
    visit(c, utf8.substr(i, length));
    i += length;
  }
}

}  // namespace

bool has_hidden_marks(std::string_view utf8) {
  bool found = false;
  // Every code point is visited even after a match, since the walk has no early exit.
  each_code_point(utf8, [&](char32_t c, std::string_view) { found = found || is_hidden_mark(c); });
  return found;
}

std::string without_hidden_marks(std::string_view utf8) {
  std::string out;
  each_code_point(utf8, [&](char32_t c, std::string_view bytes) {
    if (!is_hidden_mark(c)) out += bytes;
  });
  return out;
}

}  // namespace zunivo::server
