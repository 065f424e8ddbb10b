// Asaas over libcurl. The API key goes only in its header and the CPF only in the customer body; neither is
// ever logged.
#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include <ctime>
#include <iostream>

#include "gateway.h"

namespace zunivo::server {

namespace {

using nlohmann::json;

constexpr const char* kUnavailable = "O Pix não pôde ser gerado agora. Tente de novo em instantes.";

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct HttpAnswer {
  long status = 0;
  std::optional<json> body;
};

class AsaasGateway final : public PixGateway {
 public:
  explicit AsaasGateway(AsaasOptions options) : options_(std::move(options)) {
    while (!options_.base_url.empty() && options_.base_url.back() == '/') options_.base_url.pop_back();
  }
  const char* name() const override { return "asaas"; }

  ChargeResult create_charge(const ChargeRequest& request) override {
    const auto late = [&] { return std::chrono::steady_clock::now() >= request.deadline; };
    std::string customer_id = request.customer_id;
    if (customer_id.empty()) {
      const auto customer =
          call("POST", "/customers", json{{"name", request.voter_name}, {"cpfCnpj", request.voter_cpf}});
      if (!ok(customer, "id")) return failed("cliente", customer);
      customer_id = (*customer.body)["id"].get<std::string>();
    }
    if (late()) return {std::nullopt, kUnavailable};

    char value[32];
    std::snprintf(value, sizeof value, "%lld.%02lld", static_cast<long long>(request.amount_cents / 100),
                  static_cast<long long>(request.amount_cents % 100));
    const auto payment = call("POST", "/payments",
                              json{{"customer", customer_id},
                                   {"billingType", "PIX"},
                                   {"value", json::parse(value)},
                                   {"dueDate", today()},
                                   {"externalReference", request.payment_id},
                                   {"description", "Voto Zunivo"}});
    if (!ok(payment, "id")) return failed("cobrança", payment);
    const std::string ref = (*payment.body)["id"].get<std::string>();
    // Past the deadline the charge exists at the gateway: its reference is kept so a payment of it still counts.
    if (late()) return {Charge{ref, {}, {}, customer_id}, kUnavailable};

    const auto qr = call("GET", "/payments/" + ref + "/pixQrCode", std::nullopt);
    if (!ok(qr, "payload") || !qr.body->contains("encodedImage") || !(*qr.body)["encodedImage"].is_string()) {
      auto result = failed("QR code", qr);
      result.charge = Charge{ref, {}, {}, customer_id};  // made, but not shown: kept pending by its reference
      return result;
    }
    return {Charge{ref, (*qr.body)["payload"].get<std::string>(), (*qr.body)["encodedImage"].get<std::string>(),
                   customer_id},
            {}};
  }

 private:
  static bool ok(const HttpAnswer& answer, const char* field) {
    return answer.status >= 200 && answer.status < 300 && answer.body && answer.body->is_object() &&
           answer.body->contains(field) && (*answer.body)[field].is_string();
  }

  static ChargeResult failed(const char* step, const HttpAnswer& answer) {
    std::cerr << "zunivo-server: Asaas recusou a etapa " << step << " (HTTP " << answer.status << ")\n";
    return {std::nullopt, kUnavailable};
  }

  static std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
    return date;
  }

  HttpAnswer call(const char* method, const std::string& path, const std::optional<json>& body) {
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return {};
    std::string response, sent = body ? body->dump() : std::string();
    const std::string url = options_.base_url + path;
    const std::string key = "access_token: " + options_.api_key;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, key.c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept: application/json");
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(headers, curl_slist_free_all);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "zunivo-server");
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 15000L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response);
    if (std::string_view(method) == "POST") {
      curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, sent.c_str());
      curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(sent.size()));
    }
    HttpAnswer answer;
    const CURLcode code = curl_easy_perform(curl.get());
    if (code != CURLE_OK) {
      std::cerr << "zunivo-server: Asaas inacessível: " << curl_easy_strerror(code) << "\n";
      return answer;
    }
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    auto parsed = json::parse(response, nullptr, false);
    if (!parsed.is_discarded()) answer.body = std::move(parsed);
    return answer;
  }

  AsaasOptions options_;
};

}  // namespace

std::unique_ptr<PixGateway> make_asaas_gateway(const AsaasOptions& options) {
  return std::make_unique<AsaasGateway>(options);
}

}  // namespace zunivo::server
