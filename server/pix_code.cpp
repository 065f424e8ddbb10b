/*
 * Builds the Pix BR Code text. Each EMV field is written as a two-digit id, a two-digit length and
 * the value. The account and additional-data groups are built first and then nested as the values
 * of fields 26 and 62. The code ends with a CRC computed over everything up to and including
 * "6304". pix_ascii trims names and cities so they fit their fields.
 */
#include "pix_code.h"

#include <cstdio>

namespace zunivo::server {

std::uint16_t crc16_ccitt(std::string_view bytes) {
  // Starts at 0xFFFF and shifts the most significant bit first, with no reflection and no final
  // xor.
  std::uint16_t crc = 0xFFFF;
  for (unsigned char c : bytes) {
    crc ^= static_cast<std::uint16_t>(c) << 8;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
  }
  return crc;
}

namespace {

bool add_field(std::string& out, const char* id, std::string_view value) {
  // The length is always two digits, so a value over 99 bytes cannot be written and the caller
  // gets false. For example, id "00" with the 14-byte "br.gov.bcb.pix" is written as
  // "0014br.gov.bcb.pix".
  if (value.size() > 99) return false;
  char length[3];
  std::snprintf(length, sizeof length, "%02zu", value.size());
  out += id;
  out += length;
  out += value;
  return true;
}

bool txid_ok(std::string_view txid) {
  if (txid == "***") return true;
  if (txid.empty() || txid.size() > 25) return false;
  for (char c : txid) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

}  // namespace

std::string br_code(const PixCharge& charge) {
  if (charge.key.empty() || charge.key.size() > 77 || charge.merchant_name.empty() ||
      charge.merchant_name.size() > 25 || charge.merchant_city.empty() || charge.merchant_city.size() > 15 ||
      !txid_ok(charge.txid)) {
    return {};
  }
  std::string account;
  add_field(account, "00", "br.gov.bcb.pix");
  add_field(account, "01", charge.key);
  std::string additional;
  add_field(additional, "05", charge.txid);

  std::string out;
  add_field(out, "00", "01");
  // With the key at its 77-byte limit, the account group is 18 + 81 = 99 bytes, which is exactly
  // what a two-digit length allows.
  if (!add_field(out, "26", account)) return {};
  add_field(out, "52", "0000");
  add_field(out, "53", "986");
  if (charge.amount_cents) {
    if (*charge.amount_cents <= 0) return {};
    char amount[32];
    // Cents are split into reais and two-digit cents: 1050 becomes "10.50" and 5 becomes "0.05".
    std::snprintf(amount, sizeof amount, "%lld.%02lld", static_cast<long long>(*charge.amount_cents / 100),
                  static_cast<long long>(*charge.amount_cents % 100));
    if (!add_field(out, "54", amount) || std::string_view(amount).size() > 13) return {};
  }
  add_field(out, "58", "BR");
  add_field(out, "59", charge.merchant_name);
  add_field(out, "60", charge.merchant_city);
  add_field(out, "62", additional);
  // The CRC field's own id and length go into the checksum before its four uppercase hex digits
  // are appended.
  out += "6304";
  char crc[5];
  std::snprintf(crc, sizeof crc, "%04X", crc16_ccitt(out));
  return out + crc;
}

std::string pix_ascii(std::string_view utf8, std::size_t max) {
  // Latin-1 letters U+00C0..U+00FF folded to their base letter.
  static constexpr char kFold[] =
      "AAAAAAACEEEEIIII"
      "DNOOOOO*OUUUUYTs"
      "aaaaaaaceeeeiiii"
      "dnooooo/ouuuuyty";
  std::string out;
  // Output stops once `max` bytes are kept. Bytes outside printable ASCII that are not handled
  // below are dropped one by one.
  for (std::size_t i = 0; i < utf8.size() && out.size() < max; ++i) {
    const unsigned char c = utf8[i];
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if ((c == 0xC3) && i + 1 < utf8.size()) {
      const unsigned char next = utf8[i + 1];
      if (next >= 0x80 && next <= 0xBF) {
        const char folded = kFold[next - 0x80];
        if ((folded >= 'A' && folded <= 'Z') || (folded >= 'a' && folded <= 'z')) out += folded;
        ++i;
      }
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace zunivo::server
