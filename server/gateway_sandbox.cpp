/*
 * Builds the sandbox charge from the configured key, merchant name and city, draws it as a PNG QR
 * image and returns it in base64. The payment id itself is the gateway reference, and no customer
 * id is set.
 */
#include "gateway.h"
#include "pix_code.h"
#include "qr_image.h"

namespace zunivo::server {

namespace {

class SandboxGateway final : public PixGateway {
 public:
  explicit SandboxGateway(SandboxOptions options) : options_(std::move(options)) {}
  const char* name() const override { return "sandbox"; }

  ChargeResult create_charge(const ChargeRequest& request) override {
    // Only the first 25 characters of the payment id go into the code; an empty code or a missing
    // PNG gives the voter a message to check the server's Pix key.
    const std::string payload = br_code({options_.pix_key, options_.merchant_name, options_.merchant_city,
                                         request.payment_id.substr(0, 25), request.amount_cents});
    const auto png = payload.empty() ? std::nullopt : qr_png(payload);
    if (!png) return {std::nullopt, "O Pix não pôde ser gerado. Confira a chave Pix do servidor."};
    return {Charge{request.payment_id, payload, base64(*png), {}}, {}};
  }

  // No money moved, so there is none to give back.
  RefundResult refund(const std::string&, std::int64_t) override { return {true, {}}; }

 private:
  SandboxOptions options_;
};

}  // namespace

std::unique_ptr<PixGateway> make_sandbox_gateway(const SandboxOptions& options) {
  return std::make_unique<SandboxGateway>(options);
}

}  // namespace zunivo::server
