/*
 * Turns a percent-encoded URL path into a canonical file path and accepts it only when it names a
 * regular file strictly inside a scope folder. The path is decoded first, and anything relative,
 * holding a NUL or containing a ".." segment is refused. Links are then resolved with canonical,
 * and the result is compared with the canonical scope as a string prefix followed by a slash.
 */
#include "local_files.h"

#include <system_error>

namespace zunivo {
namespace fs = std::filesystem;

std::optional<std::string> percent_decode(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A '%' needs two more characters after it, so a lone '%' or "%4" at the end fails the whole
    // decode instead of passing through.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::optional<fs::path> resolve_local_file(std::string_view encoded_path, const fs::path& scope,
                                           std::string* why) {
  const auto fail = [&](std::string text) -> std::optional<fs::path> {
    if (why) *why = std::move(text);
    return std::nullopt;
  };
  const auto decoded = percent_decode(encoded_path);
  if (!decoded) return fail("endereço mal codificado");
  if (decoded->empty() || decoded->front() != '/' || decoded->find('\0') != std::string::npos) {
    return fail("caminho inválido");
  }
  // A ".." segment is refused outright, whatever it would resolve to.
  for (const auto& part : fs::path(*decoded)) {
    if (part == "..") return fail("caminho com ..");
  }
  std::error_code ec;
  const fs::path root = fs::canonical(scope, ec);
  if (ec) return fail("pasta de dados indisponível");
  const fs::path file = fs::canonical(*decoded, ec);  // follows every link
  if (ec) return fail("arquivo não encontrado");
  const std::string& r = root.native();
  const std::string& f = file.native();
  // The byte after the scope must be '/'. With scope /data, /data2/x shares the prefix but is
  // refused, and /data itself fails the length test.
  if (f.size() <= r.size() || f.compare(0, r.size(), r) != 0 || f[r.size()] != '/') {
    return fail("fora da pasta de dados");
  }
  if (!fs::is_regular_file(file, ec)) return fail("não é um arquivo");
  return file;
}

}  // namespace zunivo
