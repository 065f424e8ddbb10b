// The Pix code and its QR picture: the Central Bank's example byte for byte, the CRC, amounts and limits,
// and a QR image that a reader decodes back to the same code.
#include <gtest/gtest.h>
#include <png.h>
#include <sodium.h>
#include <zbar.h>

#include "pix_code.h"
#include "qr_image.h"

using namespace zunivo::server;
using namespace zbar;  // its C API lives in this namespace under C++

namespace {

// Trailing "***" as the last field with no amount gives the example's exact text, CRC included.
TEST(PixCode, ReproducesTheCentralBankExampleByteForByte) {
  EXPECT_EQ(br_code({"123e4567-e12b-12d1-a456-426655440000", "Fulano de Tal", "BRASILIA", "***", std::nullopt}),
            "00020126580014br.gov.bcb.pix0136123e4567-e12b-12d1-a456-4266554400005204000053039865802BR5913Fulano de "
            "Tal6008BRASILIA62070503***63041D3D");
}

// "123456789" is the usual CRC check input. An empty input leaves the initial register 0xFFFF
// unchanged.
TEST(PixCode, CrcIsCcittFalse) {
  EXPECT_EQ(crc16_ccitt("123456789"), 0x29B1);
  EXPECT_EQ(crc16_ccitt(""), 0xFFFF);
}

TEST(PixCode, AmountsAndTransactionIdsGoInTheirFields) {
  // 1050 cents is written as "10.50" under field 54, with length 05. The id goes under field 62 as
  // its subfield 05, with length 06, making 10 characters in all.
  const std::string code = br_code({"chave@exemplo.com", "Zunivo", "Sao Paulo", "abc123", 1050});
  EXPECT_NE(code.find("540510.50"), std::string::npos) << code;
  EXPECT_NE(code.find("62100506abc123"), std::string::npos) << code;
  // The last four characters are the CRC of everything before them.
  char crc[5];
  // %04X gives four uppercase hex digits, zero-padded, which is the form of the example's trailing
  // 1D3D.
  std::snprintf(crc, sizeof crc, "%04X", crc16_ccitt(code.substr(0, code.size() - 4)));
  EXPECT_EQ(code.substr(code.size() - 4), crc);
}

// Each case breaks one rule by one step past its limit. br_code signals refusal with an empty
// string rather than an error.
TEST(PixCode, RefusesFieldsThatDoNotFit) {
  const struct {
    PixCharge charge;
    const char* why;
  } cases[] = {
      {{std::string(78, 'k'), "Nome", "Cidade", "***", std::nullopt}, "key over 77"},
      {{"k", std::string(26, 'n'), "Cidade", "***", std::nullopt}, "name over 25"},
      {{"k", "Nome", std::string(16, 'c'), "***", std::nullopt}, "city over 15"},
      {{"k", "Nome", "Cidade", "tem espaço", std::nullopt}, "txid not alphanumeric"},
      {{"k", "Nome", "Cidade", std::string(26, 'a'), std::nullopt}, "txid over 25"},
      {{"k", "Nome", "Cidade", "***", 0}, "zero amount"},
      {{"", "Nome", "Cidade", "***", std::nullopt}, "no key"},
  };
  for (const auto& c : cases) EXPECT_EQ(br_code(c.charge), "") << c.why;
}

TEST(PixCode, NamesAndCitiesAreFoldedToPlainAscii) {
  // Accents fold to base letters, characters with no ASCII form are dropped, and then the text is
  // cut to the limit.
  EXPECT_EQ(pix_ascii("São Paulo", 15), "Sao Paulo");
  // The dash is dropped but both spaces around it stay, and the cut at 25 leaves "U" from the last
  // word.
  EXPECT_EQ(pix_ascii("Açaí & Cia Ltda — Filial Única", 25), "Acai & Cia Ltda  Filial U");
  EXPECT_EQ(pix_ascii("Florianópolis do Sul", 15), "Florianopolis d");
  // When nothing has an ASCII form, the result is empty.
  EXPECT_EQ(pix_ascii("日本", 15), "");
}

// Each failure returns a parenthesised marker, so the test message shows which step failed.
std::string decode_qr(const std::string& png_bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png_bytes.data(), png_bytes.size())) return "(not a PNG)";
  // libpng converts the picture to one byte per pixel in gray, which matches zbar's Y800 format
  // set below.
  image.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  // Stride 0 lets libpng use packed rows of exactly width bytes, the layout zbar expects for this
  // size.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return "(bad PNG)";
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  // Only the QR symbology is switched on.
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_t* frame = zbar_image_create();
  zbar_image_set_format(frame, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(frame, image.width, image.height);
  // With no cleanup callback, zbar leaves the vector's buffer alone. The frame is destroyed before
  // the vector goes out of scope.
  zbar_image_set_data(frame, pixels.data(), pixels.size(), nullptr);
  std::string text = "(nothing found)";
  // Only the first symbol found is read.
  if (zbar_scan_image(scanner, frame) > 0) {
    const zbar_symbol_t* symbol = zbar_image_first_symbol(frame);
    text.assign(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
  }
  zbar_image_destroy(frame);
  zbar_image_scanner_destroy(scanner);
  return text;
}

TEST(QrImage, APhoneReadsBackTheExactCode) {
  const std::string code =
      br_code({"123e4567-e12b-12d1-a456-426655440000", "Zunivo", "Sao Paulo", "0f3a9c2b7d1e4f5a6b7c8d9e", 2500});
  const auto png = qr_png(code);
  ASSERT_TRUE(png);
  // Bytes 1 to 3 of the PNG signature spell "PNG".
  EXPECT_EQ(png->substr(1, 3), "PNG");
  EXPECT_EQ(decode_qr(*png), code);
}

TEST(QrImage, Base64MatchesTheStandardAlphabetWithPadding) {
  // One input byte gives two padding characters and four bytes give two as well. The last case is
  // there to produce the '+' and '/' characters.
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("foob"), "Zm9vYg==");
  EXPECT_EQ(base64("\xfb\xff"), "+/8=");
}

}  // namespace
