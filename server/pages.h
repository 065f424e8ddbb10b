// The web edition's pages from the shared Brotli asset store: sent still compressed to clients that accept
// Brotli, each HTML page under a strict content-security policy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "asset_store.h"
#include "http_types.h"

namespace zunivo::server {

inline constexpr std::string_view kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "font-src 'self'; media-src 'self'; manifest-src 'self'; worker-src 'self'; frame-ancestors 'none'; "
    "object-src 'none'; base-uri 'none'; form-action 'self'";

// The stored file a request path names: "/" and the page names without ".html", every other file as is.
std::string asset_path(std::string_view path);
// True when the Accept-Encoding header admits br (q=0 refuses it).
bool accepts_brotli(std::string_view accept_encoding);

class Pages {
 public:
  explicit Pages(AssetStore store = AssetStore()) : store_(store) {}
  // Nothing when no file answers the path.
  std::optional<Reply> serve(std::string_view path, std::string_view accept_encoding) const;

 private:
  AssetStore store_;
};

}  // namespace zunivo::server
