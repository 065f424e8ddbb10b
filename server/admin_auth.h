// Admin secrets: Argon2id password hashes, random bearer tokens kept only as digests, constant-time
// comparison, and a token-bucket limit per client address.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zunivo::server {

constexpr std::int64_t kTokenLifetimeMs = 12LL * 60 * 60 * 1000;

// Empty when the hash could not be made (out of memory).
std::string hash_password(std::string_view password);
bool verify_password(const std::string& hash, std::string_view password);
// Twenty characters from an alphabet without look-alikes, about 110 bits.
std::string generate_password();
// 32 random bytes, base64url without padding.
std::string new_token();
// Hex BLAKE2b-256: what the store keeps instead of the token.
std::string token_digest(std::string_view token);
// Equal without leaking where they differ or how long either is.
bool same_secret(std::string_view a, std::string_view b);
// The token of an "authorization: Bearer …" header, or empty.
std::string bearer_token(std::string_view header);

// What limits per client count by: an IPv4 address as it is, an IPv6 one by its /64 (one subscriber's network
// hands out many addresses at will); anything else as it is.
std::string client_network(std::string_view address);

class RateLimiter {
 public:
  // `burst` requests at once, then one every `refill_ms`.
  RateLimiter(int burst, std::int64_t refill_ms) : burst_(burst), refill_ms_(refill_ms) {}
  bool allow(const std::string& key, std::int64_t now);

 private:
  struct Bucket {
    double tokens;
    std::int64_t at;
  };
  int burst_;
  std::int64_t refill_ms_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace zunivo::server
