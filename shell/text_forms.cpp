/*
 * Each function here relies on decode, which reads one UTF-8 sequence and rejects truncated,
 * overlong, surrogate and above-U+10FFFF forms. trim_white_space uses it from both ends,
 * quoted_form escapes what it decodes, and utf8_lossy and is_valid_utf8 walk the text sequence by
 * sequence and differ only in how they treat a rejected byte.
 */
#include "text_forms.h"

#include <cstdint>
#include <cstdio>

namespace zunivo {
namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when it is not valid UTF-8.
size_t decode(std::string_view text, size_t i, char32_t& out) {
  // The cast to uint8_t keeps the masks below from seeing a sign-extended char.
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t b0 = byte(i);
  size_t len;
  char32_t cp;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is rejected instead of being read past the end.
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Indexed by sequence length, so overlong forms fail: C0 80 decodes to 0, which is below kMin[2]
  // = 0x80.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    char32_t c;
    const size_t len = decode(text, start, c);
    if (len == 0 || !is_white_space(c)) break;
    start += len;
  }
  size_t end = text.size();
  while (end > start) {
    // Step back to the first byte of the last sequence.
    size_t begin = end - 1;
    while (begin > start && (static_cast<uint8_t>(text[begin]) & 0xC0) == 0x80 && end - begin < 4) --begin;
    char32_t c;
    const size_t len = decode(text, begin, c);
    if (len != end - begin || !is_white_space(c)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::string quoted_form(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    size_t len = decode(text, i, c);
    // Invalid input advances one byte, so decoding resumes at the very next byte.
    if (len == 0) {  // not text: show the byte itself so nothing is hidden
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<uint8_t>(text[i]));
      out += buf;
      ++i;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  return out + "\"";
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    char32_t c;
    const size_t len = decode(bytes, i, c);
    if (len == 0) {
      // This is applied once per rejected byte: a truncated E2 82 yields two U+FFFD, since the
      // lone 0x82 is rejected too.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    char32_t c;
    const size_t len = decode(bytes, i, c);
    // Empty text passes, since the loop never runs.
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace zunivo
