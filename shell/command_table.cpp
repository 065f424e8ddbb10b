/*
 * Checks a page's command call against a fixed table, then runs it. dispatch finds the spec by
 * name, treats null arguments as an empty object, and checks each declared argument with check and
 * is_byte. Only after every check passes does it call run, and it turns any exception into an
 * error text. Commands read their checked byte arguments through byte_list.
 */
#include "command_table.h"

namespace zunivo {
namespace {

constexpr std::size_t kMaxDescription = 120;

const char* expected(ArgType type) {
  return type == ArgType::Text ? "texto" : "lista de números de 0 a 255";
}

bool is_byte(const nlohmann::json& item) {
  if (item.is_number_unsigned()) return item.get<std::uint64_t>() <= 255;
  if (item.is_number_integer()) {
    const auto v = item.get<std::int64_t>();
    return v >= 0 && v <= 255;
  }
  if (item.is_number_float()) {  // 3.0 arrives as a float from some writers
    const double v = item.get<double>();
    // A float passes only if it is whole and in range, so 3.0 counts as a byte while 3.5 and 256.0
    // do not. The range test comes first, so the int cast only ever sees values from 0 to 255.
    return v >= 0 && v <= 255 && v == static_cast<double>(static_cast<int>(v));
  }
  return false;
}

// "" when the argument fits, else the reason after "recebido ".
std::string check(const nlohmann::json& args, const ArgSpec& spec) {
  const auto it = args.find(spec.name);
  // A missing argument is reported as "recebido undefined".
  if (it == args.end()) return "undefined";
  if (spec.type == ArgType::Text) return it->is_string() ? "" : describe_value(*it);
  if (it->is_binary()) return "";  // already bytes: the bridge packed a checked list
  if (!it->is_array()) return describe_value(*it);
  for (std::size_t i = 0; i < it->size(); ++i) {
    // The first bad item is named by its index: [1, 300] gives "o item 1 = 300".
    if (!is_byte((*it)[i])) return "o item " + std::to_string(i) + " = " + describe_value((*it)[i]);
  }
  return "";
}

}  // namespace

std::string describe_value(const nlohmann::json& value) {
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (text.size() > kMaxDescription) {
    std::size_t cut = kMaxDescription;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    text = text.substr(0, cut) + "…";
  }
  return text;
}

std::vector<std::uint8_t> byte_list(const nlohmann::json& value) {
  if (value.is_binary()) return value.get_binary();
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  // Each item is read as a double, which covers unsigned, signed and whole-float items alike; the
  // list is expected to have already passed check.
  for (const auto& item : value) bytes.push_back(static_cast<std::uint8_t>(item.get<double>()));
  return bytes;
}

CommandResult CommandTable::dispatch(const nlohmann::json& command,
                                     const nlohmann::json& args) const noexcept {
  try {
    const CommandSpec* spec = nullptr;
    if (command.is_string()) {
      for (const auto& candidate : commands_) {
        // The loop has no break, so if two specs shared a name the later one would be used.
        if (candidate.name == command.get_ref<const std::string&>()) spec = &candidate;
      }
    }
    if (!spec) {
      std::string names;
      for (const auto& candidate : commands_) names += (names.empty() ? "" : ", ") + candidate.name;
      return CommandResult::failure("comando desconhecido: recebido " + describe_value(command) +
                                    "; esperado um de " + names);
    }
    const nlohmann::json none = nlohmann::json::object();
    // A null args becomes an empty object, so a command without arguments can be called with
    // nothing; a command that has arguments then reports the first one as undefined.
    const nlohmann::json& given = args.is_null() ? none : args;
    if (!given.is_object()) {
      return CommandResult::failure("argumentos de " + spec->name + " inválidos: recebido " +
                                    describe_value(given) +
                                    "; esperado um objeto com os argumentos pelo nome");
    }
    for (const auto& arg : spec->args) {
      if (const std::string received = check(given, arg); !received.empty()) {
        return CommandResult::failure("argumento " + arg.name + " de " + spec->name + " inválido: recebido " +
                                      received + "; esperado " + expected(arg.type));
      }
    }
    return spec->run(given);
  } catch (const std::exception& e) {
    return CommandResult::failure(std::string("falha interna do comando: ") + e.what());
  } catch (...) {
    return CommandResult::failure("falha interna do comando");
  }
}

}  // namespace zunivo
