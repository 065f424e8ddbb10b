// Asaas over libcurl. The API key goes only in its header and the CPF only in the customer body; neither is
// ever logged.
#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include <ctime>
#include <memory>
#include <iostream>

#include "gateway.h"

namespace zunivo::server {

namespace {

using nlohmann::json;

// Shown to the voter whenever a step fails or the deadline passes; the real reason goes only to
// the log.
constexpr const char* kUnavailable = "O Pix não pôde ser gerado agora. Tente de novo em instantes.";

// Write callback for libcurl: appends each chunk to the string given as CURLOPT_WRITEDATA.
// Returning the full byte count tells curl every byte was taken, and any other count would abort
// the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One handle per calling thread, kept for its life: its open connections to the gateway are reused, so a
// charge's calls skip the connect (and TLS handshake) each one would make on a fresh handle.
CURL* thread_handle() {
  // Made once per thread and freed with it, and null when curl_easy_init fails. The reset clears
  // the previous call's options but keeps the handle's open connections.
  thread_local std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
  if (handle) curl_easy_reset(handle.get());
  return handle.get();
}

// Status 0 means no HTTP answer came. body stays empty whenever the reply was not valid JSON.
struct HttpAnswer {
  long status = 0;
  std::optional<json> body;
  std::string transport_error;  // curl's text when no answer came
};

// Why the gateway said no: its own errors[].description, else the HTTP status or curl's text.
std::string refusal_reason(const HttpAnswer& answer) {
  // Joins every string description with "; " and skips entries without one: errors [{description
  // "A"}, {code "x"}, {description "B"}] give "A; B".
  if (answer.body && answer.body->is_object() && answer.body->contains("errors") &&
      (*answer.body)["errors"].is_array()) {
    std::string reasons;
    for (const auto& e : (*answer.body)["errors"]) {
      if (!e.is_object() || !e.contains("description") || !e["description"].is_string()) continue;
      if (!reasons.empty()) reasons += "; ";
      reasons += e["description"].get<std::string>();
    }
    if (!reasons.empty()) return reasons;
  }
  if (!answer.transport_error.empty()) return answer.transport_error;
  return "HTTP " + std::to_string(answer.status);
}

// The gateway's error codes, for the log (descriptions never echo the CPF or the key back).
std::string refusal_codes(const HttpAnswer& answer) {
  // Comma-joined codes of the entries that have a string code; empty when there are none, so the
  // log line leaves them out.
  std::string codes;
  if (answer.body && answer.body->is_object() && answer.body->contains("errors") &&
      (*answer.body)["errors"].is_array()) {
    for (const auto& e : (*answer.body)["errors"]) {
      if (!e.is_object() || !e.contains("code") || !e["code"].is_string()) continue;
      codes += (codes.empty() ? "" : ",") + e["code"].get<std::string>();
    }
  }
  return codes;
}

class AsaasGateway final : public PixGateway {
 public:
  // Trailing slashes are stripped so the paths, which all start with '/', join without a double
  // slash: ".../v3/" becomes ".../v3".
  explicit AsaasGateway(AsaasOptions options) : options_(std::move(options)) {
    while (!options_.base_url.empty() && options_.base_url.back() == '/') options_.base_url.pop_back();
  }
  const char* name() const override { return "asaas"; }

  ChargeResult create_charge(const ChargeRequest& request) override {
    // Checked only between calls, so a call already started runs to its own 15 s limit even past
    // the deadline.
    const auto late = [&] { return std::chrono::steady_clock::now() >= request.deadline; };
    std::string customer_id = request.customer_id;
    // A known customer skips this call. Otherwise the customer is made from the name and CPF, and
    // its id is used for the charge and returned with it.
    if (customer_id.empty()) {
      const auto customer =
          call("POST", "/customers", json{{"name", request.voter_name}, {"cpfCnpj", request.voter_cpf}});
      if (!ok(customer, "id")) return failed("cliente", customer);
      customer_id = (*customer.body)["id"].get<std::string>();
    }
    // Too late after the customer step: no charge exists yet, so only the message is returned.
    if (late()) return {std::nullopt, kUnavailable};

    // Whole reais and cents as decimal text, parsed so the value goes out as a JSON number: 1234
    // cents give "12.34" and 5 give "0.05".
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
    // The QR step counts only when both payload and encodedImage are strings; a reply lacking
    // either is treated like a refusal.
    if (!ok(qr, "payload") || !qr.body->contains("encodedImage") || !(*qr.body)["encodedImage"].is_string()) {
      auto result = failed("QR code", qr);
      result.charge = Charge{ref, {}, {}, customer_id};  // made, but not shown: kept pending by its reference
      return result;
    }
    return {Charge{ref, (*qr.body)["payload"].get<std::string>(), (*qr.body)["encodedImage"].get<std::string>(),
                   customer_id},
            {}};
  }

  RefundResult refund(const std::string& gateway_ref, std::int64_t) override {
    // The ref goes into the path: only the gateway's own id characters.
    if (gateway_ref.empty() || gateway_ref.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                             "0123456789_-") != std::string::npos) {
      return {false, "referência do Asaas inválida"};
    }
    // No value: the whole charge goes back.
    const auto answer =
        call("POST", "/payments/" + gateway_ref + "/refund", json{{"description", "Voto chegou depois da rodada"}});
    // Any 2xx status counts as done, whatever the body says.
    if (answer.status >= 200 && answer.status < 300) return {true, {}};
    log_refusal("devolução", answer);
    return {false, refusal_reason(answer)};
  }

 private:
  // True only for a 2xx status with a JSON object body whose `field` is a string, so callers can
  // read it with get<std::string>.
  static bool ok(const HttpAnswer& answer, const char* field) {
    return answer.status >= 200 && answer.status < 300 && answer.body && answer.body->is_object() &&
           answer.body->contains(field) && (*answer.body)[field].is_string();
  }

  static ChargeResult failed(const char* step, const HttpAnswer& answer) {
    log_refusal(step, answer);
    return {std::nullopt, kUnavailable};
  }

  static void log_refusal(const char* step, const HttpAnswer& answer) {
    const std::string codes = refusal_codes(answer);
    std::cerr << "zunivo-server: Asaas recusou a etapa " << step << " (HTTP " << answer.status
              << (codes.empty() ? "" : ", " + codes) << "): " << refusal_reason(answer) << "\n";
  }

  // Today's UTC date as YYYY-MM-DD, sent as the charge's due date.
  static std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
    return date;
  }

  HttpAnswer call(const char* method, const std::string& path, const std::optional<json>& body) {
    CURL* const handle = thread_handle();
    // No handle: an empty answer with status 0, which ok() rejects and refusal_reason reports as
    // "HTTP 0".
    if (!handle) return {};
    // `sent` must outlive curl_easy_perform, since CURLOPT_POSTFIELDS keeps only its pointer.
    std::string response, sent = body ? body->dump() : std::string();
    const std::string url = options_.base_url + path;
    const std::string key = "access_token: " + options_.api_key;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, key.c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept: application/json");
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(headers, curl_slist_free_all);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "zunivo-server");
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 15000L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response);
    // Only POST sends a body; a GET carries none, because the reset cleared the previous call's
    // post fields.
    if (std::string_view(method) == "POST") {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, sent.c_str());
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(sent.size()));
    }
    HttpAnswer answer;
    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
      std::cerr << "zunivo-server: Asaas inacessível: " << curl_easy_strerror(code) << "\n";
      answer.transport_error = curl_easy_strerror(code);
      return answer;
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    // Parsed without exceptions: a non-JSON reply leaves body empty but keeps the status for the
    // log and the reason.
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
