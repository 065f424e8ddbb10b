// What every native command answers: a JSON value, or exactly one error text.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace zunivo {

struct CommandResult {
  bool ok = true;
  nlohmann::json value;  // null unless the command returns something
  std::string error;

  static CommandResult success(nlohmann::json value = nullptr) { return {true, std::move(value), {}}; }
  static CommandResult failure(std::string error) { return {false, nullptr, std::move(error)}; }
};

}  // namespace zunivo
