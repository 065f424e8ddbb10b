// Reading request bodies: bytes in, a JSON object or a Portuguese error out. Depth is checked on the raw
// bytes first, so a hostile body never reaches the recursive parser.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zunivo::server {

constexpr std::size_t kMaxJsonDepth = 8;

struct JsonBody {
  std::optional<nlohmann::json> value;  // always an object when present
  std::string error;
};

// Deepest nesting of arrays and objects, ignoring brackets inside strings.
std::size_t json_depth(std::string_view bytes);
JsonBody parse_json_object(std::string_view bytes);

// How a message shows a value it received: undefined when missing, otherwise compact JSON.
std::string describe(const nlohmann::json* value);

// Length as the pages count it (UTF-16 code units) of valid UTF-8.
std::size_t utf16_length(std::string_view utf8);

// Characters that change how the text around them shows without showing themselves: C1 controls (U+0085),
// bidirectional marks and overrides, line and paragraph separators, zero-width spaces and joiners.
bool is_hidden_mark(char32_t c);
bool has_hidden_marks(std::string_view utf8);
std::string without_hidden_marks(std::string_view utf8);

}  // namespace zunivo::server
