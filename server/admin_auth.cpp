/*
 * Password hashing, random passwords and tokens, token digests, bearer-header parsing, client
 * address keys and a per-key rate limiter for the vote server, all built on libsodium and the
 * socket address functions. A stored password hash is made by hash_password and later checked by
 * verify_password. A token from new_token can be kept as its token_digest (the fuzz world stores
 * the admin token that way). RateLimiter keeps one token bucket per key under a mutex, so allow
 * may be called from several threads.
 */
#include "admin_auth.h"

#include <arpa/inet.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace zunivo::server {

// An empty string marks failure; verify_password rejects an empty hash outright, so a failed hash
// never matches any password.
std::string hash_password(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return {};
  }
  return out;
}

bool verify_password(const std::string& hash, std::string_view password) {
  return !hash.empty() && crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// The 56-character alphabet leaves out l, o, I, O, 0 and 1. randombytes_uniform draws without
// modulo bias over those 56.
std::string generate_password() {
  static constexpr char kAlphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string out;
  for (int i = 0; i < 20; ++i) out += kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
  return out;
}

// 32 random bytes in URL-safe base64 without padding make a 43-character token.
std::string new_token() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char text[sodium_base64_ENCODED_LEN(sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return text;
}

// An unkeyed 32-byte BLAKE2b digest, written as 64 lowercase hex characters.
std::string token_digest(std::string_view token) {
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr,
                     0);
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

bool same_secret(std::string_view a, std::string_view b) {
  // Digests first, so the comparison runs over equal lengths whatever was sent.
  unsigned char da[32], db[32];
  crypto_generichash(da, sizeof da, reinterpret_cast<const unsigned char*>(a.data()), a.size(), nullptr, 0);
  crypto_generichash(db, sizeof db, reinterpret_cast<const unsigned char*>(b.data()), b.size(), nullptr, 0);
  return sodium_memcmp(da, db, sizeof da) == 0;
}

// The scheme is matched without regard to case, and surrounding spaces (not tabs) are trimmed.
// "bearer  abc " yields "abc", while "Bearer " alone or a token made only of spaces yields an
// empty string.
std::string bearer_token(std::string_view header) {
  constexpr std::string_view kScheme = "bearer ";
  if (header.size() <= kScheme.size()) return {};
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) != kScheme[i]) return {};
  }
  std::string_view token = header.substr(kScheme.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  return std::string(token);
}

// A zone suffix after '%' is dropped before parsing. Text that is not IPv6, such as a dotted IPv4
// address, comes back whole. An IPv4-mapped address becomes its dotted IPv4 form. Any other
// address keeps its first 64 bits, so "2001:db8::1:2:3:4" becomes "2001:db8::/64".
std::string client_network(std::string_view address) {
  const std::string text(address.substr(0, address.find('%')));
  unsigned char bytes[16];
  if (inet_pton(AF_INET6, text.c_str(), bytes) != 1) return std::string(address);
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  char out[INET6_ADDRSTRLEN];
  if (std::memcmp(bytes, kMapped, sizeof kMapped) == 0) {
    return inet_ntop(AF_INET, bytes + 12, out, sizeof out) ? std::string(out) : std::string(address);
  }
  std::memset(bytes + 8, 0, 8);
  if (!inet_ntop(AF_INET6, bytes, out, sizeof out)) return std::string(address);
  return std::string(out) + "/64";
}

// Refill is elapsed milliseconds divided by refill_ms_, capped at burst_. With burst 5 and refill
// 1000, five quick calls leave 0 tokens. A call 2,500 ms later finds 2.5 tokens, is allowed and
// leaves 1.5. A new key starts full and spends one token at once.
bool RateLimiter::allow(const std::string& key, std::int64_t now) {
  std::lock_guard lock(mutex_);
  // Full buckets say nothing: drop them now and then so a scan of many addresses cannot grow the table forever.
  if (buckets_.size() > 50000) {
    // Only buckets that would be full by now are erased, and a recreated bucket also starts full,
    // so erasing them changes no later answer.
    std::erase_if(buckets_, [&](const auto& entry) {
      return entry.second.tokens + static_cast<double>(now - entry.second.at) / refill_ms_ >= burst_;
    });
  }
  auto [it, fresh] = buckets_.try_emplace(key, Bucket{static_cast<double>(burst_), now});
  Bucket& bucket = it->second;
  if (!fresh) {
    bucket.tokens = std::min<double>(burst_, bucket.tokens + static_cast<double>(now - bucket.at) / refill_ms_);
    bucket.at = now;
  }
  // Tokens are fractional, and a call needs at least one whole token.
  if (bucket.tokens < 1) return false;
  bucket.tokens -= 1;
  return true;
}

}  // namespace zunivo::server
