/*
 * Reads the command line before any window exists. informational_answer returns the --help or
 * --version text, read_startup_request picks the account handle, and normalize_account_handle
 * decides which handles are accepted.
 */
#include "cli.h"

#include "app_description.h"
#include "text_forms.h"

namespace zunivo {

std::optional<std::string> normalize_account_handle(std::string_view offered) {
  // Every leading "@" is dropped after trimming, so " @@ab.c " becomes "ab.c"; the length limit
  // then counts only what is left.
  std::string_view handle = trim_white_space(offered);
  while (!handle.empty() && handle.front() == '@') handle.remove_prefix(1);
  if (handle.size() < 2 || handle.size() > 24) return std::nullopt;
  // Any byte of a multi-byte UTF-8 character falls outside every range tested here, so such a
  // handle is refused.
  for (const char c : handle) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    if (!ok) return std::nullopt;
  }
  return std::string(handle);
}

StartupRequest read_startup_request(const std::vector<std::string>& args) {
  static constexpr std::string_view kOption = "--account";
  static constexpr std::string_view kAttached = "--account=";
  // Example: for {"prog", "--account", "x", "--account=ab"}, "x" is too short and is skipped, and
  // "ab" is returned.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view entry = args[i];
    std::optional<std::string_view> offered;
    if (entry == kOption) {
      // A trailing --account with no value after it offers nothing.
      if (i + 1 < args.size()) offered = args[i + 1];
    } else if (entry.starts_with(kAttached)) {
      offered = entry.substr(kAttached.size());
    }
    // The walk goes on with the next entry, so a value after --account is itself looked at as an entry.
    if (offered) {
      if (auto handle = normalize_account_handle(*offered)) return StartupRequest{std::move(handle)};
    }
  }
  return StartupRequest{};
}

std::optional<std::string> informational_answer(const std::vector<std::string>& args) {
  // Scanning starts at 1 to skip the program path; whichever of --version, --help or -h comes
  // first decides the answer.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--version") return std::string(kProductName) + " " + kVersion + "\n";
    if (args[i] == "--help" || args[i] == "-h") {
      constexpr std::string_view kHelp =
          "Uso: zunivo [--account CONTA]\n"
          "\n"
          "Abre a Zunivo: o palco com as duas urnas, para capturar no programa de transmissão, e o painel\n"
          "de controle (botão \"Painel\" do palco).\n"
          "\n"
          "Opções:\n"
          "  --account CONTA, --account=CONTA\n"
          "                  preenche a conta do TikTok (com ou sem @) na aba Conexão e abre o painel;\n"
          "                  não conecta sozinho\n"
          "  -h, --help      mostra esta ajuda e sai\n"
          "  --version       mostra a versão e sai\n"
          "Outras opções são ignoradas.\n"
          "\n"
          "Configuração: ~/.config/";
      // Room made first: copying a long literal into a short string makes GCC 12 warn falsely (-Warray-bounds).
      std::string help;
      help.reserve(kHelp.size() + 128);
      // The help text ends with both per-user folder paths, each built from the app id.
      help.append(kHelp).append(kAppId).append("/config.json\nImagens, sons e registros exportados: ~/.local/share/");
      help.append(kAppId).append("/\n");
      return help;
    }
  }
  return std::nullopt;
}

}  // namespace zunivo
