// The local-file scheme's scope: a requested path is served only when, after decoding and following every
// link, it is a regular file inside the app-data data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zunivo {

// `encoded_path` is the URL's path, still percent-encoded. Returns the canonical file, or nullopt with *why.
std::optional<std::filesystem::path> resolve_local_file(std::string_view encoded_path,
                                                        const std::filesystem::path& scope, std::string* why);

std::optional<std::string> percent_decode(std::string_view text);

}  // namespace zunivo
