// The app-data commands: the configuration file, imported images and sounds, exported logs. Folders come
// from XDG_CONFIG_HOME / XDG_DATA_HOME (else ~/.config, ~/.local/share) plus the app id, resolved afresh on
// every call. Stored contents are opaque: nothing here parses them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "command_result.h"

namespace zunivo::app_data {

inline constexpr std::size_t kMaxAssetBytes = 16777216;
inline constexpr std::size_t kMaxExportBytes = 4194304;

// The per-user data folder (parent of assets/ and exports/), which is also the local-file scope.
// Empty with *why set when the platform gives none.
std::filesystem::path data_folder(std::string* why = nullptr);
// The per-user configuration folder (where config.json lives); not created here. Empty like data_folder.
std::filesystem::path config_folder(std::string* why = nullptr);

CommandResult config_load();
// `announce` broadcasts config:changed to every window after the rename; it returns "" or the failure.
CommandResult config_save(const std::string& contents,
                          const std::function<std::string(const std::string&)>& announce);
CommandResult config_reset();
CommandResult asset_root();
CommandResult asset_store(const std::string& name, std::span<const std::uint8_t> bytes);
CommandResult asset_remove(const std::string& name);
CommandResult export_save(const std::string& name, const std::string& contents);

// The port the stage for broadcasting software listens on, kept beside config.json: the shell binds it
// before any page has read the configuration. Nothing when none was chosen or the file is unreadable.
std::optional<int> mirror_port_load();
CommandResult mirror_port_save(int port);

}  // namespace zunivo::app_data
