// The commands pages may invoke, by name, with their argument shapes. Names, missing arguments and wrong
// types are refused here, before any command runs; a command that throws is turned into an error text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "command_result.h"

namespace zunivo {

enum class ArgType { Text, ByteList };

struct ArgSpec {
  std::string name;
  ArgType type;
};

struct CommandSpec {
  std::string name;
  std::vector<ArgSpec> args;
  std::function<CommandResult(const nlohmann::json& args)> run;  // args already checked
};

class CommandTable {
 public:
  explicit CommandTable(std::vector<CommandSpec> commands) : commands_(std::move(commands)) {}

  // Never throws. `command` and `args` are the page's values as sent (any JSON).
  CommandResult dispatch(const nlohmann::json& command, const nlohmann::json& args) const noexcept;

 private:
  std::vector<CommandSpec> commands_;
};

// How messages show a received value: compact JSON, texts in quotes; long values are cut.
std::string describe_value(const nlohmann::json& value);

// The bytes of a checked ByteList argument: a JSON list of numbers, or a JSON binary value.
std::vector<std::uint8_t> byte_list(const nlohmann::json& value);

}  // namespace zunivo
