// The Pix copy-and-paste code (BR Code): EMV fields with a CRC-16/CCITT-FALSE at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zunivo::server {

std::uint16_t crc16_ccitt(std::string_view bytes);

struct PixCharge {
  std::string key;            // the receiver's Pix key
  std::string merchant_name;  // at most 25 characters
  std::string merchant_city;  // at most 15 characters
  std::string txid;           // at most 25 letters and digits, or "***"
  std::optional<std::int64_t> amount_cents;
};

// Empty when a field does not fit its length.
std::string br_code(const PixCharge& charge);

// A name or city as the code wants it: accents folded to plain ASCII, other characters dropped, cut to `max`.
std::string pix_ascii(std::string_view utf8, std::size_t max);

}  // namespace zunivo::server
