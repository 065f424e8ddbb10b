// The server's settings: each ZUNIVO_* environment variable, also a command-line option (ZUNIVO_PIX_KEY is
// --pix-key), and optionally a file of NAME=value lines (--config). The command line wins over the
// environment, the environment over the file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zunivo::server {

struct Settings {
  std::string listen = "127.0.0.1:8080";
  std::string data_dir;
  std::string database_url;
  std::string admin_email = "admin@localhost";
  std::string admin_password;
  std::string admin_password_hash;
  std::string pix_gateway = "sandbox";
  std::string pix_key = "123e4567-e12b-12d1-a456-426655440000";
  std::string pix_merchant_name = "Zunivo";
  std::string pix_merchant_city = "Sao Paulo";
  std::optional<std::int64_t> sandbox_confirm_ms;
  std::string asaas_api_key;
  std::string asaas_base_url = "https://api.asaas.com/v3";
  std::string asaas_webhook_token;
  std::size_t max_streams = 20000;
  // One carrier's shared IPv4 address serves some 64–128 subscribers (blocks of 512–1,024 ports each), and a
  // viewer keeps one or two pages open.
  std::size_t max_streams_per_client = 128;
  std::int64_t charge_deadline_ms = 10000;  // all the gateway calls of one charge
  std::int64_t charge_margin_seconds = 20;  // no new charge when the session has less than this left
};

struct SettingsResult {
  std::optional<Settings> settings;
  std::string error;
};

// `env` looks one variable up (nothing when unset). Options are `--name value` or `--name=value`.
SettingsResult read_settings(const std::vector<std::string>& args,
                             const std::function<std::optional<std::string>(const std::string&)>& env);

// host:port, with [v6] brackets; port 0 asks for any free port.
struct ListenAddress {
  std::string host;
  unsigned short port = 0;
};
std::optional<ListenAddress> parse_listen(const std::string& text);

std::string usage();

}  // namespace zunivo::server
