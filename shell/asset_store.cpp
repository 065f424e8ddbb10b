/*
 * Serves the page files built into the program. find turns a request path into a short list of
 * candidate keys, exact binary-searches the sorted entry table for each, unpack
 * Brotli-decompresses the first hit, and content_type_for names its type from the extension. The
 * store only views the entries and never copies them. exact depends on the table being sorted by
 * path, and unpack treats each entry's recorded size as the exact decompressed length.
 */
#include "asset_store.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

namespace zunivo {

std::string content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"gif", "image/gif"},
      {"ico", "image/x-icon"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain"},
      {"md", "text/markdown"},
  };
  // Only the last path segment is examined, so a dot in a folder name never counts. A name whose
  // only dot is its first character, such as ".hidden", has no extension because dot must be above
  // 0.
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) {
    std::string ext(name.substr(dot + 1));
    // The extension is lowercased before matching, so "/img/Logo.PNG" gives image/png.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [known, type] : kTypes) {
      if (ext == known) return std::string(type);
    }
  }
  return "application/octet-stream";
}

const AssetEntry* AssetStore::exact(std::string_view path) const {
  // lower_bound compares the paths as std::string_view, byte by byte, so the table must be sorted
  // in that same order or present paths will be missed.
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                                   [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  return it != entries_.end() && it->path == path ? &*it : nullptr;
}

std::optional<Asset> AssetStore::find(std::string_view path) const {
  std::string base(path);
  // A path without a leading slash gets one, so "docs" and "/docs" look up the same keys.
  if (base.empty() || base.front() != '/') base.insert(base.begin(), '/');
  std::string trimmed = base;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::string candidates[] = {
      base, trimmed + ".html", (trimmed == "/" ? std::string() : trimmed) + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    const AssetEntry* entry = exact(candidate);
    if (!entry) continue;
    auto bytes = unpack(*entry);
    // A damaged stream ends the search with nothing; later candidates are not tried.
    if (!bytes) return std::nullopt;
    return Asset{std::string(entry->path), content_type_for(entry->path), std::move(*bytes)};
  }
  return std::nullopt;
}

std::optional<std::string> AssetStore::unpack(const AssetEntry& entry) {
  std::string bytes(entry.size, '\0');
  size_t out_size = bytes.size();
  const auto result = BrotliDecoderDecompress(entry.compressed.size(),
                                              reinterpret_cast<const uint8_t*>(entry.compressed.data()),
                                              &out_size, reinterpret_cast<uint8_t*>(bytes.data()));
  // Anything but a successful decode that yields exactly the recorded size is refused.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.size) return std::nullopt;
  return bytes;
}

}  // namespace zunivo
