// Raw bytes as an HTTP request: the server's parser with its limits, then the routes on a real SQLite store
// and the sandbox gateway, with a valid admin token the seeds know. Any answer is fine; a crash, a sanitizer
// report or a status outside HTTP's is not.
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "admin_auth.h"
#include "gateway.h"
#include "http_server.h"
#include "store.h"
#include "vote_service.h"

namespace {

using namespace zunivo::server;

constexpr std::string_view kAdminToken = "fuzz-admin-token";

ServiceOptions fuzz_options() {
  ServiceOptions o;
  o.admin_email = "op@zunivo.test";
  o.sandbox_confirm_ms = 2000;
  return o;
}

struct World {
  std::int64_t now = 1'700'000'000'000;
  std::unique_ptr<Store> store;
  std::unique_ptr<PixGateway> gateway;
  std::unique_ptr<VoteService> service;

  World() {
    if (sodium_init() < 0) std::abort();
    store = open_sqlite_store(":memory:");
    gateway = make_sandbox_gateway({"chave@exemplo.com", "Zunivo", "Sao Paulo"});
    // No password hash: a login is always refused, without an Argon2 run per input.
    service = std::make_unique<VoteService>(
        *store, *gateway, fuzz_options(), [this] { return now; }, [](const std::string&) {});
    store->add_token(token_digest(kAdminToken), now + (std::int64_t{1} << 50), now);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  const ParsedRequest parsed = parse_request(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed.request) {
    if (parsed.status != 400 && parsed.status != 413) std::abort();
    return 0;
  }
  // Past the rate limits' refill, so every input reaches its route.
  world.now += 7000;
  Request request = *parsed.request;
  request.client = "192.0.2.1";
  const Reply reply = world.service->handle(request);
  if (reply.status < 100 || reply.status > 599) std::abort();
  world.service->tick();
  return 0;
}
