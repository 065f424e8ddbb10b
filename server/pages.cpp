/*
 * Answers page requests from the asset store. The route table turns page names into stored file
 * names, and an exact store lookup finds the entry. The Accept-Encoding header then decides
 * whether the stored Brotli bytes go out as they are or are unpacked first. Every reply is
 * no-cache and varies on encoding.
 */
#include "pages.h"

#include <cctype>

namespace zunivo::server {

std::string asset_path(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kPages[] = {
      {"/", "/index.html"}, {"/voto", "/voto.html"}, {"/admin", "/admin.html"}, {"/og", "/og.html"}};
  for (const auto& [route, file] : kPages) {
    if (path == route) return std::string(file);
  }
  return std::string(path);
}

// Walks the comma-separated items, and the first item whose coding is "br" decides the answer.
// "gzip, br;q=0.5" gives true, "br;q=0" gives false, and an empty header gives false.
bool accepts_brotli(std::string_view header) {
  while (!header.empty()) {
    const auto comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const auto semi = item.find(';');
    std::string_view coding = item.substr(0, semi);
    while (!coding.empty() && std::isspace(static_cast<unsigned char>(coding.front()))) coding.remove_prefix(1);
    while (!coding.empty() && std::isspace(static_cast<unsigned char>(coding.back()))) coding.remove_suffix(1);
    if (coding != "br") continue;
    if (semi == std::string_view::npos) return true;
    std::string params(item.substr(semi + 1));
    std::erase_if(params, [](unsigned char c) { return std::isspace(c); });
    if (params.starts_with("q=")) {
      const std::string q = params.substr(2);
      // q=0, q=0.0, q=0.000 refuse; anything else above zero accepts.
      return q.find_first_not_of("0.") != std::string::npos;
    }
    return true;
  }
  return false;
}

std::optional<Reply> Pages::serve(std::string_view path, std::string_view accept_encoding) const {
  // Dot segments and encoded characters never name a stored file, so the exact lookup refuses them.
  const std::string file = asset_path(path);
  const AssetEntry* entry = store_.exact(file);
  if (!entry) return std::nullopt;
  Reply reply;
  reply.content_type = content_type_for(file);
  // Text, JSON and XML types get an explicit UTF-8 charset. Other types, such as images, go out
  // without one.
  if (reply.content_type.starts_with("text/") || reply.content_type.ends_with("json") ||
      reply.content_type.ends_with("+xml")) {
    reply.content_type += "; charset=utf-8";
  }
  reply.html = reply.content_type.starts_with("text/html");
  reply.cache_control = "no-cache";
  // Vary is set on the unpacked reply too, because the same path gives different bytes depending
  // on Accept-Encoding.
  reply.vary_encoding = true;
  if (accepts_brotli(accept_encoding)) {
    reply.body = std::string(entry->compressed);
    reply.content_encoding = "br";
    return reply;
  }
  auto bytes = AssetStore::unpack(*entry);
  // The file exists but its stored bytes do not unpack, so this is a 500 reply rather than the
  // nothing that means "no such file".
  if (!bytes) return error_reply(500, "Arquivo danificado no servidor.");
  reply.body = std::move(*bytes);
  return reply;
}

}  // namespace zunivo::server
