// A page message read without a window: what each kind becomes, and the one refusal text for each bad shape.
#include <gtest/gtest.h>

#include "page_message.h"

namespace {

using zunivo::PageMessage;
using zunivo::read_page_message;

// Each case pairs a malformed bridge message with the exact refusal it must get, read against the
// expected token "t". The cases show the order of checks: anything that is not a JSON object fails
// first, then a token that is missing or not the string "t", then a kind that is not a known text,
// and only then the fields that kind needs.
TEST(PageMessage, BadShapesAreRefusedWithTheirOwnText) {
  const struct {
    const char* message;
    const char* refusal;
  } cases[] = {
      {"nada", "mensagem inválida: esperado um objeto JSON do bridge"},
      {"[1]", "mensagem inválida: esperado um objeto JSON do bridge"},
      {R"({"kind":"drag"})", "mensagem recusada: só a página principal do app fala com o shell"},
      {R"({"token":1,"kind":"drag"})", "mensagem recusada: só a página principal do app fala com o shell"},
      {R"({"token":"t"})", "mensagem inválida: tipo desconhecido"},
      {R"({"token":"t","kind":"voar"})", "mensagem inválida: tipo desconhecido"},
      // a kind that is not a text used to end in an internal failure
      {R"({"token":"t","kind":5})", "mensagem inválida: tipo desconhecido"},
      {R"({"token":"t","kind":["invoke"]})", "mensagem inválida: tipo desconhecido"},
      {R"({"token":"t","kind":"emit","event":""})", "evento inválido: esperado um nome de evento em texto"},
      {R"({"token":"t","kind":"emits","events":{}})", "mensagem inválida: esperado a lista de eventos"},
      {R"({"token":"t","kind":"emits","events":[["a"]]})", "evento inválido: esperado um nome de evento em texto"},
  };
  for (const auto& c : cases) {
    // A refusal leaves message empty and puts its text in error, so each case checks both: that no
    // message came out and that the wording matches exactly.
    const auto read = read_page_message(c.message, "t");
    EXPECT_FALSE(read.message) << c.message;
    EXPECT_EQ(read.error, c.refusal) << c.message;
  }
}

TEST(PageMessage, EachKindCarriesWhatTheHostNeeds) {
  // "bytes" is listed in "packed", so its text in args is turned into binary before the host sees
  // it; "x" is also listed but absent from args, and the read still succeeds.
  auto read = read_page_message(
      R"({"token":"t","kind":"invoke","command":"asset_store","args":{"name":"a","bytes":"AAH/"},"packed":["bytes","x"]})",
      "t");
  ASSERT_TRUE(read.message) << read.error;
  EXPECT_EQ(read.message->kind, PageMessage::Kind::Invoke);
  EXPECT_EQ(read.message->command, "asset_store");
  ASSERT_TRUE(read.message->args["bytes"].is_binary());
  // The packed text "AAH/" is expected to arrive as the three bytes 0, 1 and 255.
  EXPECT_EQ(read.message->args["bytes"].get_binary(), (std::vector<std::uint8_t>{0, 1, 255}));

  // The events array is written back as compact JSON in batch_json, so the host forwards one text
  // for the whole batch.
  read = read_page_message(R"({"token":"t","kind":"emits","events":[["a",1],["b",null]]})", "t");
  ASSERT_TRUE(read.message) << read.error;
  EXPECT_EQ(read.message->batch_json, R"([["a",1],["b",null]])");
  // An empty events list is accepted rather than refused, but batch_json stays empty.
  read = read_page_message(R"({"token":"t","kind":"emits","events":[]})", "t");
  ASSERT_TRUE(read.message) << read.error;
  EXPECT_EQ(read.message->batch_json, "") << "nothing to deliver";

  // An emit without a payload field is still read, with payload set to null.
  read = read_page_message(R"({"token":"t","kind":"emit","event":"x:y"})", "t");
  ASSERT_TRUE(read.message) << read.error;
  EXPECT_EQ(read.message->event, "x:y");
  EXPECT_EQ(read.message->payload, nullptr);
}

}  // namespace
