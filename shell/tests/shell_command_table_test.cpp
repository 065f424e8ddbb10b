// The command table refuses unknown names and ill-shaped arguments before any command runs.
#include <gtest/gtest.h>

#include "command_table.h"

using nlohmann::json;
using zunivo::ArgType;
using zunivo::CommandResult;

// Both commands are built so that reaching a handler is visible: "guardar" counts its runs and
// "quebrar" throws. The refused rows below must leave `runs` at zero, so argument checks happen
// before a handler is entered.
TEST(CommandTable, RefusesBeforeRunningAndNeverThrows) {
  int runs = 0;
  zunivo::CommandTable table({
      {"guardar",
       {{"nome", ArgType::Text}, {"bytes", ArgType::ByteList}},
       [&](const json& args) {
         // Counts only entries into the "guardar" handler; the "quebrar" handler does run in its
         // row, but it throws before touching this counter.
         ++runs;
         return CommandResult::success(zunivo::byte_list(args["bytes"]).size());
       }},
      {"quebrar", {}, [](const json&) -> CommandResult { throw std::runtime_error("pane"); }},
  });
  // Each row holds the command as any JSON value, not only text, so names of the wrong type are
  // tried too. The expected text quotes the value received and lists the known commands in the
  // order the table was given.
  const struct {
    json command, args;
    std::string error;
  } refused[] = {
      {"sumir", json::object(), "comando desconhecido: recebido \"sumir\"; esperado um de guardar, quebrar"},
      {42, json::object(), "comando desconhecido: recebido 42; esperado um de guardar, quebrar"},
      {json(), json::object(), "comando desconhecido: recebido null; esperado um de guardar, quebrar"},
      {"guardar", "x",
       "argumentos de guardar inválidos: recebido \"x\"; esperado um objeto com os argumentos pelo nome"},
      {"guardar",
       {{"bytes", json::array()}},
       "argumento nome de guardar inválido: recebido undefined; esperado texto"},
      {"guardar",
       {{"nome", true}, {"bytes", json::array()}},
       "argumento nome de guardar inválido: recebido true; esperado texto"},
      {"guardar",
       {{"nome", "a"}, {"bytes", {0, -1}}},
       "argumento bytes de guardar inválido: recebido o item 1 = -1; esperado lista de números de 0 a 255"},
      {"guardar",
       {{"nome", "a"}, {"bytes", {1.5}}},
       "argumento bytes de guardar inválido: recebido o item 0 = 1.5; esperado lista de números de 0 a 255"},
      {"guardar",
       {{"nome", "a"}, {"bytes", {{"x", 1}}}},
       "argumento bytes de guardar inválido: recebido {\"x\":1}; esperado lista de números de 0 a 255"},
      {"quebrar", json(), "falha interna do comando: pane"},
  };
  for (const auto& c : refused) {
    const auto result = table.dispatch(c.command, c.args);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, c.error) << c.command << " " << c.args;
  }
  // The "quebrar" row still passes: its throw comes back as a failed result with the exception's
  // message, not as an exception out of dispatch.
  EXPECT_EQ(runs, 0);

  // Unknown keys such as "extra" are ignored, and 3.0 passes as a byte because it is a whole
  // number in range; the handler returns the list length, 3.
  const auto ok = table.dispatch("guardar", {{"nome", "a"}, {"bytes", {0, 255, 3.0}}, {"extra", 1}});
  EXPECT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.value, 3);
  // Bytes the bridge sent packed arrive as a binary value and pass as they are.
  const auto packed = table.dispatch("guardar", {{"nome", "a"}, {"bytes", json::binary({9, 8})}});
  // A binary value is taken as the byte list directly, so the two packed bytes give a size of 2.
  EXPECT_EQ(packed.value, 2) << packed.error;
  // One run for the plain list and one for the packed value; no refused call added to the count.
  EXPECT_EQ(runs, 2);
}

TEST(CommandTable, LongValuesAreCutInMessages) {
  const std::string shown = zunivo::describe_value(std::string(500, 'x'));
  // 500 characters are shown as the opening quote plus 119 of them and an ellipsis, so the part
  // shown before the ellipsis is 120 characters.
  EXPECT_EQ(shown, "\"" + std::string(119, 'x') + "…");
}
