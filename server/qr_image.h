// QR code pictures of Pix codes: PNG bytes, and base64 for JSON answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zunivo::server {

// A black-on-white PNG with the standard quiet zone; nothing when the text does not fit a QR code.
std::optional<std::string> qr_png(std::string_view text);
std::string base64(std::string_view bytes);

}  // namespace zunivo::server
