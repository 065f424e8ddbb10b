// Pix charges behind one interface: the sandbox (a real BR Code for the configured key, confirmed by the
// admin, a test call or a timer) and Asaas (customer, charge and QR code over HTTPS).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zunivo::server {

struct ChargeRequest {
  std::string payment_id;
  std::int64_t amount_cents = 0;
  std::string voter_name;
  std::string voter_cpf;    // only ever sent to the gateway
  std::string customer_id;  // the gateway's customer for this CPF, when known
  // No gateway call starts after this moment; one already under way may still finish.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

struct Charge {
  std::string gateway_ref;
  std::string payload;       // Pix copy-and-paste code
  std::string image_base64;  // PNG
  std::string customer_id;   // the gateway's customer it was made for, if any
};

// Made when `error` is empty. With an error, `charge` may still hold the reference of a charge the gateway made
// but that cannot be shown (it came too late or without its QR code).
struct ChargeResult {
  std::optional<Charge> charge;
  std::string error;  // Portuguese, safe to show the voter
};

class PixGateway {
 public:
  virtual ~PixGateway() = default;
  virtual const char* name() const = 0;
  virtual ChargeResult create_charge(const ChargeRequest& request) = 0;
};

struct SandboxOptions {
  std::string pix_key, merchant_name, merchant_city;
};
std::unique_ptr<PixGateway> make_sandbox_gateway(const SandboxOptions& options);

struct AsaasOptions {
  std::string api_key;
  std::string base_url;  // such as https://api.asaas.com/v3
};
std::unique_ptr<PixGateway> make_asaas_gateway(const AsaasOptions& options);

}  // namespace zunivo::server
