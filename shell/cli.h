// The command line: an optional --account handle, and --help / --version, which answer without a window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zunivo {

struct StartupRequest {
  std::optional<std::string> account;  // without "@"; never changes after start
};

// Trims, drops every leading "@", then accepts 2 to 24 ASCII letters, digits, "." and "_".
std::optional<std::string> normalize_account_handle(std::string_view offered);

// args[0] is the program path. The first accepted --account value wins; rejected ones are skipped silently.
StartupRequest read_startup_request(const std::vector<std::string>& args);

// The text --help or --version asks for (the first of them wins), or nothing: then the program starts.
// args[0] is the program path; every other option is ignored as before.
std::optional<std::string> informational_answer(const std::vector<std::string>& args);

}  // namespace zunivo
