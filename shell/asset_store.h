// The page files compiled into the program, kept Brotli-compressed and decompressed when served.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zunivo {

struct AssetEntry {
  std::string_view path;        // served path, such as "/desktop.html"
  std::string_view compressed;  // Brotli stream
  std::size_t size;             // bytes once decompressed
};

// The table generated from web/ at build time, sorted by path.
std::span<const AssetEntry> embedded_assets();

struct Asset {
  std::string path;  // the key that answered, after the fallbacks
  std::string content_type;
  std::string bytes;
};

// Content type by file extension; scripts (.js, .mjs) are text/javascript so pages can load them as modules.
std::string content_type_for(std::string_view path);

class AssetStore {
 public:
  explicit AssetStore(std::span<const AssetEntry> entries = embedded_assets()) : entries_(entries) {}

  // Tries the path, then path + ".html", path + "/index.html", then "/index.html".
  std::optional<Asset> find(std::string_view path) const;

  // The entry stored under exactly this path, still compressed (the vote server sends it as is to clients
  // that accept Brotli).
  const AssetEntry* exact(std::string_view path) const;
  // Its bytes decompressed; nothing when the stream is damaged.
  static std::optional<std::string> unpack(const AssetEntry& entry);

 private:
  std::span<const AssetEntry> entries_;
};

}  // namespace zunivo
