// Small text helpers shared by the commands: trimming, the quoted form of names in messages, and turning
// platform bytes into displayable UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace zunivo {

// Trims Unicode white space (the White_Space property) at both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// The name inside double quotes; quotes and backslashes get a backslash, control characters are escaped
// (\n, \r, \t, \0, else \u{hex}), so a name with a line break shows as one line.
std::string quoted_form(std::string_view text);

// Valid UTF-8 passes unchanged; every invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace zunivo
