// zunivo-server: the vote server of the web edition.
#include <curl/curl.h>
#include <sodium.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <thread>

#include "event_hub.h"
#include "gateway.h"
#include "gateway_pool.h"
#include "http_server.h"
#include "pix_code.h"
#include "refund_worker.h"
#include "settings.h"
#include "store.h"
#include "vote_service.h"

using namespace zunivo::server;

namespace {

constexpr const char* kPasswordSetting = "admin_password_hash";

int hash_password_command() {
  const bool tty = isatty(STDIN_FILENO);
  termios saved{};
  if (tty) {
    std::cerr << "Senha: " << std::flush;
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string password;
  std::getline(std::cin, password);
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::cerr << "\n";
  }
  if (password.empty()) {
    std::cerr << "zunivo-server: senha vazia\n";
    return 2;
  }
  const std::string hash = hash_password(password);
  sodium_memzero(password.data(), password.size());
  if (hash.empty()) return 1;
  std::cout << hash << "\n";
  return 0;
}

// Thousands of event streams need as many descriptors: take all the system allows this process, and keep
// streams to what is left after a reserve for requests, the database and the gateway, so streams alone can never
// lock the admin out.
std::size_t stream_cap(std::size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  const auto files = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t reserve = std::max<std::size_t>(128, files / 8);
  const std::size_t allowed = files > 2 * reserve ? files - reserve : files / 2;
  if (allowed >= wanted) return wanted;
  std::cerr << "zunivo-server: no máximo " << allowed << " fluxos de eventos (limite de " << files
            << " arquivos abertos, " << files - allowed << " reservados para os pedidos)\n";
  return allowed;
}

std::string admin_hash(const Settings& settings, Store& store) {
  if (!settings.admin_password_hash.empty()) return settings.admin_password_hash;
  if (!settings.admin_password.empty()) return hash_password(settings.admin_password);
  if (auto stored = store.setting(kPasswordSetting)) return *stored;
  // First start without a password: make one, keep only its hash, show it this once.
  const std::string password = generate_password();
  const std::string hash = hash_password(password);
  if (store.put_setting_if_absent(kPasswordSetting, hash)) {
    std::cout << "Primeiro início: entre em /admin com " << settings.admin_email << " e a senha " << password
              << " (mostrada só desta vez; guarde-a)" << std::endl;
    return hash;
  }
  return store.setting(kPasswordSetting).value_or("");
}

// Tokens given under another password end when it changes. The password in use is kept as a hash of its own
// (a plain one from the settings is hashed anew each start, with a new salt, so it is checked, not compared).
void end_tokens_of_old_password(const Settings& settings, Store& store, const std::string& hash) {
  constexpr const char* kTokensSetting = "admin_tokens_password_hash";
  const auto given_for = store.setting(kTokensSetting);
  const bool same = given_for && (settings.admin_password.empty() || !settings.admin_password_hash.empty()
                                      ? *given_for == hash
                                      : verify_password(*given_for, settings.admin_password));
  if (!same) store.end_tokens_for(kTokensSetting, hash);
}

// The secret key of the CPF's keyed hash: made once, kept with the data, so every instance finds the same
// gateway customer again and nobody without the key can tell whose CPF a row stands for.
std::string customer_key(Store& store) {
  constexpr const char* kSetting = "customer_hash_key";
  if (!store.setting(kSetting)) {
    unsigned char key[crypto_generichash_KEYBYTES];
    crypto_generichash_keygen(key);
    char hex[sizeof key * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, key, sizeof key);
    store.put_setting_if_absent(kSetting, hex);
    sodium_memzero(key, sizeof key);
  }
  const std::string hex = store.setting(kSetting).value_or("");
  std::string key(crypto_generichash_KEYBYTES, '\0');
  std::size_t length = 0;
  if (sodium_hex2bin(reinterpret_cast<unsigned char*>(key.data()), key.size(), hex.data(), hex.size(), nullptr, &length,
                     nullptr) != 0 ||
      length != key.size()) {
    return {};
  }
  return key;
}

std::string url_of(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return "http://" + host + ":" + std::to_string(endpoint.port()) + "/";
}

int run(const Settings& settings) {
  const std::size_t max_streams = stream_cap(settings.max_streams);
  std::unique_ptr<Store> store;
  if (settings.database_url.empty()) {
    std::filesystem::create_directories(settings.data_dir);
    std::filesystem::permissions(settings.data_dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    store = open_sqlite_store((std::filesystem::path(settings.data_dir) / "zunivo.db").string());
  } else {
    store = open_postgres_store(settings.database_url);
  }

  std::unique_ptr<PixGateway> gateway;
  if (settings.pix_gateway == "asaas") {
    // Without the token no payment could ever be confirmed: refuse to take money at all.
    if (settings.asaas_webhook_token.empty()) {
      std::cerr << "zunivo-server: o gateway asaas precisa de ZUNIVO_ASAAS_WEBHOOK_TOKEN (o token configurado no "
                   "webhook do Asaas); sem ele nenhum Pix seria confirmado\n";
      return 2;
    }
    gateway = make_asaas_gateway({settings.asaas_api_key, settings.asaas_base_url});
  } else {
    SandboxOptions pix{settings.pix_key, pix_ascii(settings.pix_merchant_name, 25),
                       pix_ascii(settings.pix_merchant_city, 15)};
    if (br_code({pix.pix_key, pix.merchant_name, pix.merchant_city, "***", 500}).empty()) {
      std::cerr << "zunivo-server: chave Pix, nome ou cidade do recebedor inválidos (chave até 77 caracteres, "
                   "nome e cidade com letras)\n";
      return 2;
    }
    gateway = make_sandbox_gateway(pix);
  }

  ServiceOptions options;
  options.admin_email = settings.admin_email;
  options.admin_password_hash = admin_hash(settings, *store);
  options.sandbox_confirm_ms = settings.sandbox_confirm_ms;
  options.asaas_webhook_token = settings.asaas_webhook_token;
  options.charge_deadline_ms = settings.charge_deadline_ms;
  options.charge_margin_ms = settings.charge_margin_seconds * 1000;
  options.customer_key = customer_key(*store);
  if (options.admin_password_hash.empty()) {
    std::cerr << "zunivo-server: não deu para preparar a senha do admin\n";
    return 1;
  }
  end_tokens_of_old_password(settings, *store, options.admin_password_hash);

  const auto listen = *parse_listen(settings.listen);
  asio::io_context io;
  asio::thread_pool workers(4);
  // One fan-out thread per core: a pass over thousands of streams is nothing but send calls.
  const std::size_t fan_out_threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  asio::thread_pool fan_out(fan_out_threads);
  EventHub hub(max_streams, settings.max_streams_per_client, fan_out.get_executor(), fan_out_threads);
  VoteService service(*store, *gateway, options, system_clock_ms,
                      [&hub](const std::string& json) { hub.broadcast(json); });
  // A pool of its own for the gateway (its calls wait on the network, not the CPU) and a small one for Argon2.
  BoundedPool gateway_calls(32, 512), password_checks(2, 32);
  Timers timers;
  service.run_slow_work_on(gateway_calls, password_checks, timers);
  std::optional<RefundWorker> refunds;
  refunds.emplace(*store, *gateway, system_clock_ms);
  service.on_refund_due([&refunds] { refunds->wake(); });
  Pages pages;
  HttpServer server(
      io, workers, tcp::endpoint(asio::ip::make_address(listen.host), listen.port), pages, hub,
      {[&service](const Request& r) { return service.handle(r); }, [&service] { return service.round_event(); },
       [&service](const Request& r, Respond respond) { service.handle_async(r, std::move(respond)); }});

  std::cout << "Zunivo: servidor de votos no ar em " << url_of(server.endpoint()) << std::endl;

  // Timed work: at most one tick in flight, so a slow database never piles them up.
  std::atomic<bool> ticking{false};
  asio::steady_timer tick_timer(io), ping_timer(io);
  std::function<void()> schedule_tick = [&] {
    tick_timer.expires_after(std::chrono::milliseconds(200));
    tick_timer.async_wait([&](boost::system::error_code ec) {
      if (ec) return;
      if (!ticking.exchange(true)) {
        asio::post(workers, [&] {
          try {
            service.tick();
          } catch (const std::exception& e) {
            std::cerr << "zunivo-server: erro no trabalho periódico: " << e.what() << "\n";
          }
          ticking = false;
        });
      }
      schedule_tick();
    });
  };
  std::function<void()> schedule_ping = [&] {
    ping_timer.expires_after(std::chrono::seconds(15));
    ping_timer.async_wait([&](boost::system::error_code ec) {
      if (ec) return;
      hub.ping();
      schedule_ping();
    });
  };
  schedule_tick();
  schedule_ping();

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](boost::system::error_code, int) {
    server.stop();
    tick_timer.cancel();
    ping_timer.cancel();
    hub.close_all();
    io.stop();
  });

  std::thread second([&] { io.run(); });
  io.run();
  second.join();
  workers.join();
  timers.stop();
  gateway_calls.stop();
  password_checks.stop();
  fan_out.join();
  refunds.reset();
  // The store's listener thread calls the service: it stops before the service and the streams go.
  store.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (sodium_init() < 0) {
    std::cerr << "zunivo-server: libsodium não iniciou\n";
    return 1;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "hash-password") return hash_password_command();
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << usage();
    return 0;
  }
  const auto settings = read_settings(args, [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  });
  if (!settings.settings) {
    std::cerr << "zunivo-server: " << settings.error << "\n";
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  try {
    return run(*settings.settings);
  } catch (const std::exception& e) {
    std::cerr << "zunivo-server: " << e.what() << "\n";
    return 1;
  }
}
