/*
 * Reads the server's Settings from three sources: command-line flags, the process environment and
 * an optional NAME=value config file. kOptions gives each option an environment name and a flag.
 * Flags win over the environment, and the environment wins over the file. Text options are copied
 * through member pointers. Numeric and flag-only options are then parsed and range-checked, and
 * the first bad value ends reading with its message.
 */
#include "settings.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>

namespace zunivo::server {

namespace {

struct Option {
  const char* env;
  const char* flag;
  // A null member pointer marks a numeric option. Its text is read from the values map by name
  // further down instead of being copied as is.
  std::string Settings::*field;
};

// usage lists the options in this order.
constexpr Option kOptions[] = {
    {"ZUNIVO_LISTEN", "--listen", &Settings::listen},
    {"ZUNIVO_DATA_DIR", "--data-dir", &Settings::data_dir},
    {"ZUNIVO_DATABASE_URL", "--database-url", &Settings::database_url},
    {"ZUNIVO_ADMIN_EMAIL", "--admin-email", &Settings::admin_email},
    {"ZUNIVO_ADMIN_PASSWORD", "--admin-password", &Settings::admin_password},
    {"ZUNIVO_ADMIN_PASSWORD_HASH", "--admin-password-hash", &Settings::admin_password_hash},
    {"ZUNIVO_PIX_GATEWAY", "--pix-gateway", &Settings::pix_gateway},
    {"ZUNIVO_PIX_KEY", "--pix-key", &Settings::pix_key},
    {"ZUNIVO_PIX_MERCHANT_NAME", "--pix-merchant-name", &Settings::pix_merchant_name},
    {"ZUNIVO_PIX_MERCHANT_CITY", "--pix-merchant-city", &Settings::pix_merchant_city},
    {"ZUNIVO_PIX_SANDBOX_CONFIRM_MS", "--pix-sandbox-confirm-ms", nullptr},
    {"ZUNIVO_ASAAS_API_KEY", "--asaas-api-key", &Settings::asaas_api_key},
    {"ZUNIVO_ASAAS_BASE_URL", "--asaas-base-url", &Settings::asaas_base_url},
    {"ZUNIVO_ASAAS_WEBHOOK_TOKEN", "--asaas-webhook-token", &Settings::asaas_webhook_token},
    {"ZUNIVO_CHARGE_DEADLINE_MS", "--charge-deadline-ms", nullptr},
    {"ZUNIVO_CHARGE_MARGIN_SECONDS", "--charge-margin-seconds", nullptr},
    {"ZUNIVO_MAX_STREAMS_PER_CLIENT", "--max-streams-per-client", nullptr},
};

std::optional<std::int64_t> whole_number(const std::string& text, std::int64_t min, std::int64_t max) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number within range. "80x" and "" fail, "-1" fails when min is 0, and
  // "+1" fails because from_chars takes no plus sign.
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
  return value;
}

std::string default_data_dir(const std::function<std::optional<std::string>(const std::string&)>& env) {
  // XDG_DATA_HOME comes first, then HOME. An empty variable counts as unset. The last fallback is
  // relative to the working directory.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty()) return *xdg + "/zunivo-server";
  if (auto home = env("HOME"); home && !home->empty()) return *home + "/.local/share/zunivo-server";
  return "zunivo-server-data";
}

}  // namespace

std::string usage() {
  std::string text =
      "uso: zunivo-server [opções]\n"
      "     zunivo-server hash-password   (lê a senha da entrada padrão e imprime o hash Argon2id)\n\n"
      "Cada opção também vale como variável de ambiente:\n";
  for (const auto& o : kOptions) text.append("  ").append(o.flag).append(" VALOR  (").append(o.env).append(")\n");
  text += "  --config ARQUIVO  linhas NOME=valor com as variáveis acima\n";
  text +=
      "  --max-streams N   máximo de fluxos de eventos abertos (20000; nunca acima do que o limite de arquivos "
      "abertos permite)\n";
  return text;
}

std::optional<ListenAddress> parse_listen(const std::string& text) {
  std::string host;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    // Bracketed form for IPv6: "[::1]:8080" gives host "::1" and port 8080. "[::1]" without a port
    // is refused.
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  const auto number = whole_number(port, 0, 65535);
  // Port 0 passes the range. An empty host, as in ":8080", is refused.
  if (host.empty() || !number) return std::nullopt;
  return ListenAddress{host, static_cast<unsigned short>(*number)};
}

SettingsResult read_settings(const std::vector<std::string>& args,
                             const std::function<std::optional<std::string>(const std::string&)>& env) {
  std::map<std::string, std::string> values;  // by environment name
  std::map<std::string, std::string> from_flags;
  std::string config_file, max_streams;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto eq = arg.find('=');
    const std::string flag = arg.substr(0, eq);
    // Accepts both "--flag=value" and "--flag value". The second form consumes the next argument
    // by advancing i.
    auto take = [&]() -> std::optional<std::string> {
      if (eq != std::string::npos) return arg.substr(eq + 1);
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    const Option* option = nullptr;
    for (const auto& o : kOptions) {
      if (flag == o.flag) option = &o;
    }
    // --config and --max-streams exist only as flags. They are not in kOptions, so they have no
    // environment or file form.
    if (flag != "--config" && flag != "--max-streams" && !option) {
      return {std::nullopt, "opção desconhecida " + flag + "\n" + usage()};
    }
    const auto value = take();
    // A flag given as the last argument without "=" has no value to take.
    if (!value) return {std::nullopt, "a opção " + flag + " precisa de um valor"};
    if (flag == "--config") config_file = *value;
    else if (flag == "--max-streams") max_streams = *value;
    else from_flags[option->env] = *value;
  }
  if (!config_file.empty()) {
    std::ifstream in(config_file);
    if (!in) return {std::nullopt, "não deu para ler o arquivo de configuração " + config_file};
    std::string line;
    while (std::getline(in, line)) {
      // Strips a trailing carriage return, so files with Windows line endings read the same.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line.front() == '#') continue;
      const auto eq = line.find('=');
      const std::string name = line.substr(0, eq);
      bool known = false;
      for (const auto& o : kOptions) known = known || name == o.env;
      // Only environment names are accepted in the file. A flag name, an unknown name or a line
      // without "=" ends reading instead of being ignored.
      if (eq == std::string::npos || !known) {
        return {std::nullopt, "linha não reconhecida no arquivo de configuração: " + name};
      }
      values[name] = line.substr(eq + 1);
    }
  }
  for (const auto& o : kOptions) {
    // An environment variable that is set but empty still overrides the file. Numeric options then
    // treat that empty value as unset.
    if (auto value = env(o.env)) values[o.env] = *value;
  }
  // Flags are applied last so they override both the file and the environment.
  for (auto& [name, value] : from_flags) values[name] = value;

  Settings s;
  for (const auto& o : kOptions) {
    const auto it = values.find(o.env);
    // An option found nowhere leaves its Settings field at its default.
    if (it == values.end() || !o.field) continue;
    s.*(o.field) = it->second;
  }
  // The default data directory also applies when the data directory is given explicitly as empty.
  if (s.data_dir.empty()) s.data_dir = default_data_dir(env);
  if (const auto it = values.find("ZUNIVO_PIX_SANDBOX_CONFIRM_MS"); it != values.end() && !it->second.empty()) {
    // The sandbox confirm delay can range from 0 ms up to one day, 86400000 ms.
    s.sandbox_confirm_ms = whole_number(it->second, 0, 24LL * 3600 * 1000);
    if (!s.sandbox_confirm_ms) {
      return {std::nullopt,
              "ZUNIVO_PIX_SANDBOX_CONFIRM_MS esperado milissegundos de 0 a 86400000; recebido " + it->second};
    }
  }
  if (const auto it = values.find("ZUNIVO_CHARGE_DEADLINE_MS"); it != values.end() && !it->second.empty()) {
    const auto ms = whole_number(it->second, 100, 120000);
    if (!ms)
      return {std::nullopt, "ZUNIVO_CHARGE_DEADLINE_MS esperado milissegundos de 100 a 120000; recebido " + it->second};
    s.charge_deadline_ms = *ms;
  }
  if (const auto it = values.find("ZUNIVO_CHARGE_MARGIN_SECONDS"); it != values.end() && !it->second.empty()) {
    const auto seconds = whole_number(it->second, 0, 24 * 3600);
    if (!seconds) {
      return {std::nullopt, "ZUNIVO_CHARGE_MARGIN_SECONDS esperado segundos de 0 a 86400; recebido " + it->second};
    }
    s.charge_margin_seconds = *seconds;
  }
  if (const auto it = values.find("ZUNIVO_MAX_STREAMS_PER_CLIENT"); it != values.end() && !it->second.empty()) {
    const auto n = whole_number(it->second, 1, 1000000);
    if (!n) {
      return {std::nullopt, "ZUNIVO_MAX_STREAMS_PER_CLIENT esperado inteiro de 1 a 1000000; recebido " + it->second};
    }
    s.max_streams_per_client = static_cast<std::size_t>(*n);
  }
  // The stream limit can come only from the --max-streams flag, unlike the per-client limit above.
  if (!max_streams.empty()) {
    const auto n = whole_number(max_streams, 1, 1000000);
    if (!n) return {std::nullopt, "--max-streams esperado inteiro de 1 a 1000000; recebido " + max_streams};
    s.max_streams = static_cast<std::size_t>(*n);
  }
  // Only the form of the address is checked here; s.listen keeps the text.
  if (!parse_listen(s.listen)) {
    return {std::nullopt, "ZUNIVO_LISTEN esperado endereço:porta (como 127.0.0.1:8080); recebido " + s.listen};
  }
  // Gateway names must match exactly, including case.
  if (s.pix_gateway != "sandbox" && s.pix_gateway != "asaas") {
    return {std::nullopt, "ZUNIVO_PIX_GATEWAY esperado sandbox ou asaas; recebido " + s.pix_gateway};
  }
  if (s.pix_gateway == "asaas" && s.asaas_api_key.empty()) {
    return {std::nullopt, "o gateway asaas precisa de ZUNIVO_ASAAS_API_KEY"};
  }
  // An empty database URL is allowed. The error message leaves out the received URL.
  if (!s.database_url.empty() && !s.database_url.starts_with("postgresql://") &&
      !s.database_url.starts_with("postgres://")) {
    return {std::nullopt, "ZUNIVO_DATABASE_URL esperado postgresql://…; o endereço recebido não começa assim"};
  }
  return {std::move(s), {}};
}

}  // namespace zunivo::server
