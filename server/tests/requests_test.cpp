// Bodies the routes accept: CPF check digits, vote requests, session bodies, the gateway's notices, and the
// raw-bytes HTTP reader the fuzzers will drive.
#include <gtest/gtest.h>

#include "http_server.h"
#include "json_body.h"
#include "pages.h"
#include "requests.h"
#include "views.h"

using namespace zunivo::server;
using nlohmann::json;

namespace {

TEST(Cpf, StandardCheckDigits) {
  // The invalid cases are a changed check digit, repeated digits, 10 and 12 digits, a punctuated
  // form, a letter, and the empty string. Only 11 bare digits are accepted.
  for (const char* valid : {"12345678909", "11144477735", "52998224725", "93541134780"}) {
    EXPECT_TRUE(is_valid_cpf(valid)) << valid;
  }
  for (const char* invalid : {"52998224726", "11111111111", "00000000000", "1234567890", "123456789090",
                              "529.982.247-25", "5299822472a", ""}) {
    EXPECT_FALSE(is_valid_cpf(invalid)) << invalid;
  }
}

TEST(VoteRequests, AcceptWholeReaisAndATrimmedName) {
  const auto vote =
      parse_vote_request(R"({"urna":"nulo","reais":5.0,"voterName":"  Zé da Silva  ","voterCpf":"11144477735"})");
  ASSERT_TRUE(vote.value) << vote.error;
  EXPECT_EQ(vote.value->urna, "nulo");
  EXPECT_EQ(vote.value->reais, 5);
  EXPECT_EQ(vote.value->voter_name, "Zé da Silva");
  // Forty characters counted as the page counts them, accents included.
  const std::string forty = "Çççççççççççççççççççççççççççççççççççççççç";
  // 100000 is the largest accepted amount of reais.
  EXPECT_TRUE(parse_vote_request(
                  json{{"urna", "left"}, {"reais", 100000}, {"voterName", forty}, {"voterCpf", "11144477735"}}.dump())
                  .value);
}

TEST(VoteRequests, RefuseEachBadFieldWithItsMessage) {
  // Each case replaces one field of this valid body. The message quotes the received value as
  // JSON, so 1e300 appears as 1e+300 and a newline appears escaped.
  const auto base = json{{"urna", "left"}, {"reais", 10}, {"voterName", "Ana"}, {"voterCpf", "11144477735"}};
  const struct {
    const char* field;
    json value;
    const char* error;
  } cases[] = {
      {"urna", nullptr, "urna esperado \"left\", \"right\" ou \"nulo\"; recebido null"},
      {"urna", "LEFT", "urna esperado \"left\", \"right\" ou \"nulo\"; recebido \"LEFT\""},
      {"reais", 100001, "reais esperado inteiro de 5 a 100000; recebido 100001"},
      {"reais", "10", "reais esperado inteiro de 5 a 100000; recebido \"10\""},
      {"reais", 1e300, "reais esperado inteiro de 5 a 100000; recebido 1e+300"},
      {"reais", -5, "reais esperado inteiro de 5 a 100000; recebido -5"},
      {"voterName", "   ", "voterName esperado nome de 1 a 40 caracteres; recebido \"   \""},
      {"voterName", "Ana\nMaria", "voterName esperado nome de 1 a 40 caracteres; recebido \"Ana\\nMaria\""},
      {"voterName", 7, "voterName esperado nome de 1 a 40 caracteres; recebido 7"},
      {"voterCpf", "111.444.777-35", "CPF inválido. Use 000.000.000-00"},
      {"voterCpf", 11144477735LL, "CPF inválido. Use 000.000.000-00"},
  };
  for (const auto& c : cases) {
    json body = base;
    body[c.field] = c.value;
    const auto vote = parse_vote_request(body.dump());
    EXPECT_FALSE(vote.value) << c.field;
    EXPECT_EQ(vote.error, c.error) << c.field;
  }
  json missing = base;
  missing.erase("reais");
  // A missing field is reported as "undefined" rather than null.
  EXPECT_EQ(parse_vote_request(missing.dump()).error, "reais esperado inteiro de 5 a 100000; recebido undefined");
  EXPECT_EQ(parse_vote_request("[1]").error, "corpo esperado objeto JSON; recebido [1]");
  // A string holding an invalid UTF-8 byte is refused as not JSON.
  EXPECT_EQ(parse_vote_request("\"\xff\"").error, "corpo esperado JSON válido; recebido texto que não é JSON");
  // Whatever follows a NUL byte is not read as the end of the text.
  for (const std::string& text : {std::string("{}") + '\0' + "{\"x\":\"\xff\"}", std::string(base.dump() + '\0')}) {
    EXPECT_EQ(parse_json_object(text).error, "corpo esperado JSON válido; recebido texto que não é JSON");
  }
}

TEST(JsonBodies, DepthIsCountedOutsideStringsOnly) {
  // Depth 3 comes from the outer object, then the array, then the inner object. The brackets
  // inside the string add nothing.
  EXPECT_EQ(json_depth(R"({"a":[1,{"b":"[[[[{{{{"}]})"), 3u);
  // The escaped quote does not end the string, so its bracket is not counted.
  EXPECT_EQ(json_depth(R"("\"[")"), 0u);
  // The depth count itself has no limit, yet the object parser refuses this input.
  EXPECT_EQ(json_depth(std::string(100000, '[')), 100000u);
  EXPECT_FALSE(parse_json_object(std::string(100000, '[')).value);
}

TEST(SessionBodies, MinutesFromOneToSixtyAndLabels) {
  // 3600000 ms is the 60-minute upper bound and is accepted.
  const auto spec = parse_session_body(R"({"leftLabel":"22","rightLabel":"13","durationMs":3600000,"loop":true})");
  ASSERT_TRUE(spec.value) << spec.error;
  EXPECT_EQ(spec.value->duration_ms, 3600000);
  EXPECT_TRUE(spec.value->loop);
  const std::pair<const char*, const char*> refused[] = {
      {R"({"durationMs":0})", "durationMs esperado minutos inteiros de 1 a 60 (60000 a 3600000 ms); recebido 0"},
      {R"({"durationMs":3660000})",
       "durationMs esperado minutos inteiros de 1 a 60 (60000 a 3600000 ms); recebido 3660000"},
      {R"({"durationMs":60000,"loop":1})", "loop esperado true ou false; recebido 1"},
      {R"({"durationMs":60000,"leftLabel":""})", "leftLabel esperado texto de 1 a 20 caracteres; recebido \"\""},
  };
  for (const auto& [body, error] : refused) EXPECT_EQ(parse_session_body(body).error, error) << body;
}

TEST(AsaasNotices, PaidEventsAndBothPaymentReferences) {
  // The notice yields both the gateway's payment id and the external reference from the payment
  // object.
  const auto notice = parse_asaas_notice(
      R"({"id":"evt_1","event":"PAYMENT_RECEIVED","payment":{"id":"pay_9","externalReference":"abc","value":10}})");
  ASSERT_TRUE(notice.value);
  EXPECT_EQ(notice.value->gateway_ref, "pay_9");
  EXPECT_EQ(notice.value->external_ref, "abc");
  // Only the confirmed and received events mean paid. A notice whose payment has no fields is
  // refused.
  EXPECT_TRUE(asaas_event_means_paid("PAYMENT_CONFIRMED"));
  EXPECT_TRUE(asaas_event_means_paid("PAYMENT_RECEIVED"));
  EXPECT_FALSE(asaas_event_means_paid("PAYMENT_OVERDUE"));
  EXPECT_FALSE(parse_asaas_notice(R"({"payment":{}})").value);
}

TEST(PublicNames, CensoredAsTheStageShowsThem) {
  // The first three characters are kept in lowercase, followed by "**". A leading @, leading
  // spaces, and invisible or separator characters are skipped first, and "***" stands in when
  // nothing is left.
  const std::pair<const char*, const char*> cases[] = {
      {"Ana Maria", "ana**"},
      {"@jo", "jo**"},
      {"", "***"},
      {"ana**", "ana**"},
      {"FULANODETAL_CPF_52998224725**", "ful**"},  // typed to look censored: censored all the same
      {"  ÉRICA Souza", "éri**"},
      {"@", "***"},
      {"MARCOS", "mar**"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80 Ana", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80**"},
      {"\xE2\x80\xAE"
       "ANA",
       "ana**"},  // U+202E before the name
      {"c\xE2\x80\x8D"
       "p\xE2\x80\x8D"
       "f\xE2\x80\x8D"
       "52998224725",
       "cpf**"},  // zero-width joiners
      {"\xC2\x85"
       "Z\xC3\xA9",
       "z\xC3\xA9**"},  // U+0085
      {"\xE2\x80\xA9\xE2\x80\xA8"
       "Bia",
       "bia**"},  // U+2029, U+2028
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(censor_name(name), shown) << name;
}

TEST(RawRequests, ParsedWithTheServersLimits) {
  // The query string stays in the target, and the body is cut to the Content-Length.
  const auto ok = parse_request(
      "POST /api/votes?x=1 HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer t\r\n"
      "Content-Length: 2\r\n\r\n{}");
  ASSERT_TRUE(ok.request);
  EXPECT_EQ(ok.request->method, "POST");
  EXPECT_EQ(ok.request->target, "/api/votes?x=1");
  EXPECT_EQ(ok.request->authorization, "Bearer t");
  EXPECT_EQ(ok.request->body, "{}");
  // 99999 bytes is over the body limit, so the answer is 413. A 9000-byte header line is refused
  // with 400.
  EXPECT_EQ(parse_request("POST / HTTP/1.1\r\nContent-Length: 99999\r\n\r\n").status, 413);
  EXPECT_EQ(parse_request("GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n").status, 400);
  EXPECT_EQ(parse_request("\x01\x02 garbage").status, 400);
  EXPECT_EQ(parse_request("GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab").status, 400);  // cut short
}

TEST(RawRequests, ClientAddressTrustsForwardedForOnlyFromLoopback) {
  // The forwarded header is used only when the peer is loopback and the flag is set. The last
  // address in the list is taken.
  EXPECT_EQ(client_address("127.0.0.1", true, "198.51.100.1, 203.0.113.5"), "203.0.113.5");
  // An empty forwarded header falls back to the peer's own address.
  EXPECT_EQ(client_address("127.0.0.1", true, ""), "127.0.0.1");
  EXPECT_EQ(client_address("192.0.2.4", false, "203.0.113.5"), "192.0.2.4");
}

TEST(Pages, PathsAndBrotliNegotiation) {
  // Bare paths gain .html, and / maps to the index. Paths that already have an extension are
  // unchanged.
  EXPECT_EQ(asset_path("/"), "/index.html");
  EXPECT_EQ(asset_path("/voto"), "/voto.html");
  EXPECT_EQ(asset_path("/admin"), "/admin.html");
  EXPECT_EQ(asset_path("/og"), "/og.html");
  EXPECT_EQ(asset_path("/js/pixApp.mjs"), "/js/pixApp.mjs");
  const std::pair<const char*, bool> encodings[] = {
      {"br", true},      {"gzip, deflate, br", true}, {"br;q=0.5", true},
      {"br;q=0", false}, {"br; q=0.000", false},      {"gzip", false},
      {"", false},       {"brotli", false},
  };
  for (const auto& [header, accepted] : encodings) EXPECT_EQ(accepts_brotli(header), accepted) << header;
}

}  // namespace
