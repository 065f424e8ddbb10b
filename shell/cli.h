// The command line: the only thing read from it is an optional --account handle.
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

}  // namespace zunivo
