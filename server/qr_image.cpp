/*
 * Turns text into a QR code PNG. libqrencode builds the module grid at error-correction level M.
 * write_png scales each module to kScale pixels inside a white border kQuiet modules wide, and
 * streams 1-bit grey rows into a string through a libpng write callback. base64 encodes bytes with
 * libsodium's original alphabet.
 */
#include "qr_image.h"

#include <png.h>
#include <qrencode.h>
#include <sodium.h>

#include <memory>
#include <vector>

namespace zunivo::server {

namespace {

constexpr int kScale = 6;  // pixels per module: sharp on a phone held at arm's length
constexpr int kQuiet = 4;  // modules of white border, as the standard asks

void append_png(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

// Only plain values live across setjmp here: libpng reports errors by longjmp.
bool write_png(png_structp png, png_infop info, const QRcode* code, int side, png_bytep row, std::string* out) {
  // On any libpng error control jumps back here with a nonzero setjmp result. The function then
  // returns false, and qr_png still destroys the structs.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, append_png, nullptr);
  png_set_IHDR(png, info, side, side, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  const int modules = code->width;
  // Rows are packed eight pixels to a byte, so a 174-pixel side needs 22 bytes.
  const int row_bytes = (side + 7) / 8;
  for (int y = 0; y < side; ++y) {
    // Negative module rows and rows at or past the width fall in the quiet zone. With kScale 6,
    // pixel rows 0 to 23 are border.
    const int my = y / kScale - kQuiet;
    for (int i = 0; i < row_bytes; ++i) row[i] = 0xFF;  // 1 = white in a grey 1-bit picture
    if (my >= 0 && my < modules) {
      for (int x = 0; x < side; ++x) {
        const int mx = x / kScale - kQuiet;
        // libqrencode marks a dark module by setting the low bit of its byte.
        if (mx >= 0 && mx < modules && (code->data[my * modules + mx] & 1)) {
          // Clears pixel x's bit, counting from the high bit of each byte, which makes that pixel
          // black.
          row[x / 8] &= static_cast<png_byte>(~(0x80 >> (x % 8)));
        }
      }
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::optional<std::string> qr_png(std::string_view text) {
  const std::string copy(text);
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString8bit(copy.c_str(), 0, QR_ECLEVEL_M), QRcode_free);
  if (!code) return std::nullopt;
  // A 21-module code gives (21 + 8) * 6 = 174 pixels per side.
  const int side = (code->width + 2 * kQuiet) * kScale;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  std::string out;
  std::vector<png_byte> row((side + 7) / 8);
  // If the info struct could not be made, nothing is written, and the destroy call gets nullptr in
  // its place.
  const bool ok = info && write_png(png, info, code.get(), side, row.data(), &out);
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (!ok) return std::nullopt;
  return out;
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

}  // namespace zunivo::server
